// Differential oracle for url_node_test: reads a JSON array of inputs on
// stdin and prints, for each, null when Node's URL refuses it or its href and
// getters.
'use strict';
const fs = require('fs');
const inputs = JSON.parse(fs.readFileSync(0, 'utf8'));
const answers = inputs.map((input) => {
  let url;
  try {
    url = new URL(input);
  } catch {
    return null;
  }
  const { href, protocol, username, password, host, hostname, port, pathname, search, hash } = url;
  return { href, protocol, username, password, host, hostname, port, pathname, search, hash };
});
process.stdout.write(JSON.stringify(answers));
