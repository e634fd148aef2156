# The default encoder stream factory: encoder configuration + input size → encoder streams.
