# The simulcast encoder adapter: one encoder per simulcast stream behind one VideoEncoder.
