// Prints JSON.stringify(JSON.parse(<file>), null, <indent>) with no trailing newline, for byte comparisons.
'use strict';
const fs = require('fs');
const [file, indent] = process.argv.slice(2);
const value = JSON.parse(fs.readFileSync(file, 'utf8'));
process.stdout.write(Number(indent) > 0 ? JSON.stringify(value, null, Number(indent)) : JSON.stringify(value));
