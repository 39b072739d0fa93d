// An independent DICOM peer (dcmjs-dimse) for the N-services: runs the steps given as JSON in the
// first argument, one association each, and prints what it received as JSON.
//
// Input: {"port": N, "callingAe": "...", "calledAe": "...", "reportPort": N (optional),
//         "steps": [{"command": "N-CREATE" | "N-SET" | "N-ACTION", "sopClass": "...",
//                    "sopInstance": "..." | "$<step index>" (the UID answered in that step),
//                    "actionTypeId": N, "dataset": {...}}]}
// Output: {"responses": [{"status", "sopInstance", "errorComment", "errorId"}],
//          "reports": [{"callingAe", "eventTypeId", "dataset"}]}
// With "reportPort" the peer also listens there for N-EVENT-REPORTs of storage commitment and
// waits for one report per N-ACTION answered with success.
'use strict';

const dimse = require('dcmjs-dimse');

const { Client, Server, Scp, Dataset } = dimse;
const { NCreateRequest, NSetRequest, NActionRequest } = dimse.requests;
const { NEventReportResponse } = dimse.responses;
const { Status, PresentationContextResult, TransferSyntax } = dimse.constants;

// Its log would mix with the JSON on stdout.
dimse.log.setLevel('silent');

const input = JSON.parse(process.argv[2]);
const reports = [];
let reportArrived = () => {};

class ReportScp extends Scp {
  associationRequested(association) {
    this.callingAe = association.getCallingAeTitle();
    for (const context of association.getPresentationContexts()) {
      const offered = association.getPresentationContext(context.id);
      const syntaxes = offered.getTransferSyntaxUids();
      if (syntaxes.includes(TransferSyntax.ExplicitVRLittleEndian)) {
        offered.setResult(PresentationContextResult.Accept, TransferSyntax.ExplicitVRLittleEndian);
      } else {
        offered.setResult(PresentationContextResult.Accept, TransferSyntax.ImplicitVRLittleEndian);
      }
    }
    this.sendAssociationAccept();
  }

  nEventReportRequest(request, callback) {
    reports.push({
      callingAe: this.callingAe,
      eventTypeId: request.getEventTypeId(),
      dataset: request.getDataset() ? request.getDataset().getElements() : {},
    });
    const response = NEventReportResponse.fromRequest(request);
    response.setStatus(Status.Success);
    callback(response);
    reportArrived();
  }

  associationReleaseRequested() {
    this.sendAssociationReleaseResponse();
  }
}

function requestOf(step, responses) {
  const uid = step.sopInstance && step.sopInstance.startsWith('$')
    ? responses[Number(step.sopInstance.slice(1))].sopInstance
    : (step.sopInstance || '');
  let request;
  if (step.command === 'N-CREATE') {
    request = new NCreateRequest(step.sopClass, uid);
  } else if (step.command === 'N-SET') {
    request = new NSetRequest(step.sopClass, uid);
  } else {
    request = new NActionRequest(step.sopClass, uid, step.actionTypeId);
  }
  request.setDataset(new Dataset(step.dataset || {}));
  return request;
}

function answerOf(response) {
  const command = response.getCommandDataset();
  const errorId = command ? command.getElement('ErrorID') : undefined;
  return {
    status: response.getStatus(),
    sopInstance: response.getAffectedSopInstanceUid() || '',
    errorComment: response.getErrorComment() || '',
    errorId: errorId === undefined ? null : Number(errorId),
  };
}

function runStep(step, responses) {
  return new Promise((resolve) => {
    const client = new Client();
    const request = requestOf(step, responses);
    let answer = { status: -1, sopInstance: '', errorComment: 'no response', errorId: null };
    request.on('response', (response) => {
      answer = answerOf(response);
    });
    client.addRequest(request);
    client.on('networkError', (error) => {
      answer.errorComment = `network error: ${error.message}`;
    });
    client.on('closed', () => resolve(answer));
    client.send('127.0.0.1', input.port, input.callingAe, input.calledAe);
  });
}

function waitForReports(count, timeoutMs) {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, timeoutMs);
    reportArrived = () => {
      if (reports.length >= count) {
        clearTimeout(timer);
        resolve();
      }
    };
    reportArrived();
  });
}

async function main() {
  let server = null;
  if (input.reportPort) {
    server = new Server(ReportScp);
    server.listen(input.reportPort);
  }
  const responses = [];
  for (const step of input.steps) {
    responses.push(await runStep(step, responses));
  }
  const expected = input.steps.filter((step, i) => step.command === 'N-ACTION' && responses[i].status === 0).length;
  if (server) {
    await waitForReports(expected, 15000);
    server.close();
  }
  process.stdout.write(JSON.stringify({ responses, reports }));
  process.exit(0);
}

main();
