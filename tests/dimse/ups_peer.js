// An independent UPS SCU (dcmjs-dimse) for the tests: reads a list of requests as JSON from
// stdin, sends them in order over one association and prints a JSON array with one result per
// request: {"status", "uid", "dataset"} (N-CREATE, N-SET, N-GET, N-ACTION) or {"status",
// "matches"} (C-FIND), with "errorComment" when the final response carries one. Datasets are dcmjs "naturalized" objects (attributes by keyword).
//
//   node ups_peer.js HOST PORT CALLING_AE CALLED_AE < requests.json
//
// A request: {"op": "create"|"set"|"get"|"action"|"find", "sopClass": UID, "uid": workitem UID,
// "actionType": number, "attributes": [keyword, ...] (N-GET), "dataset": {keyword: value}}.
'use strict';

const path = require('path');
const dimse = require(path.join(__dirname, '..', 'peers', 'node_modules', 'dcmjs-dimse'));

const { Client, Dataset } = dimse;
// The library logs to stdout, which carries the results.
dimse.log.setLevel('silent');
const { NCreateRequest, NSetRequest, NGetRequest, NActionRequest, CFindRequest } = dimse.requests;
const { Status } = dimse.constants;

function requestOf(spec) {
  switch (spec.op) {
    case 'create':
      return new NCreateRequest(spec.sopClass, spec.uid || '');
    case 'set':
      return new NSetRequest(spec.sopClass, spec.uid);
    case 'get':
      return new NGetRequest(spec.sopClass, spec.uid, spec.attributes || []);
    case 'action':
      return new NActionRequest(spec.sopClass, spec.uid, spec.actionType);
    case 'find': {
      const find = new CFindRequest();
      find.setAffectedSopClassUid(spec.sopClass);
      return find;
    }
    default:
      throw new Error(`unknown request ${spec.op}`);
  }
}

function main() {
  const [host, port, calling, called] = process.argv.slice(2);
  const specs = JSON.parse(require('fs').readFileSync(0, 'utf8'));
  const results = specs.map(() => ({ status: null }));
  const client = new Client();
  specs.forEach((spec, index) => {
    const request = requestOf(spec);
    if (spec.dataset) request.setDataset(new Dataset(spec.dataset));
    const result = results[index];
    if (spec.op === 'find') result.matches = [];
    request.on('response', (response) => {
      result.status = response.getStatus();
      if (response.getStatus() === Status.Pending) {
        if (response.hasDataset()) result.matches.push(response.getDataset().getElements());
        return;
      }
      const comment = response.getErrorComment();
      if (comment) result.errorComment = comment;
      if (spec.op !== 'find') {
        result.uid = response.getAffectedSopInstanceUid();
        if (response.hasDataset()) result.dataset = response.getDataset().getElements();
      }
    });
    client.addRequest(request);
  });
  let failure = null;
  client.on('networkError', (e) => { failure = `network error: ${e.message || e}`; });
  client.on('associationRejected', (r) => { failure = `association rejected: ${JSON.stringify(r)}`; });
  client.on('closed', () => {
    if (failure) {
      process.stderr.write(`${failure}\n`);
      process.exitCode = 1;
    }
    process.stdout.write(JSON.stringify(results));
  });
  client.send(host, Number(port), calling, called);
}

main();
