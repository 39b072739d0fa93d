// Runs calls of the npm DICOMweb client (the one web viewers use) against a DICOMweb server, one
// after another, and prints what came back of each as one JSON line, so that a test can compare it.
//
//   node dicomweb_client_call.js BASE_URL METHOD OPTIONS_JSON [METHOD OPTIONS_JSON ...]
//
// METHOD is a method of the client (searchForStudies, retrieveInstanceFrames, ...) called with the
// options; "datasetFiles" in the options are read into the "datasets" of storeInstances. The
// METHOD "metadataPixelData" retrieves an instance's metadata and then the Pixel Data at its
// BulkDataURI. Printed: {"result": ...} with every binary value as {"size", "sha256", "head"
// (its first four bytes in hex)}, or {"error", "status"} when the call failed.
'use strict';

const crypto = require('crypto');
const fs = require('fs');

// Node has no XMLHttpRequest of its own; the client needs one.
global.XMLHttpRequest = require('xhr2');
const { api } = require('dicomweb-client');

function binarySummary(buffer) {
  const bytes = Buffer.from(buffer);
  return {
    size: bytes.length,
    sha256: crypto.createHash('sha256').update(bytes).digest('hex'),
    head: bytes.subarray(0, 4).toString('hex'),
  };
}

function summary(value) {
  if (value instanceof ArrayBuffer || ArrayBuffer.isView(value)) return binarySummary(value);
  if (Array.isArray(value)) return value.map(summary);
  return value;
}

function arrayBufferOf(path) {
  const bytes = fs.readFileSync(path);
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length);
}

async function metadataPixelData(client, options) {
  const [metadata] = await client.retrieveInstanceMetadata(options);
  const uri = metadata['7FE00010'].BulkDataURI;
  return { BulkDataURI: uri, parts: await client.retrieveBulkData({ BulkDataURI: uri }) };
}

async function runCall(client, method, optionsJson) {
  const options = JSON.parse(optionsJson || '{}');
  if (options.datasetFiles) {
    options.datasets = options.datasetFiles.map(arrayBufferOf);
    delete options.datasetFiles;
  }
  try {
    const result = method === 'metadataPixelData'
      ? await metadataPixelData(client, options)
      : await client[method](options);
    const printed = method === 'metadataPixelData' ? { ...result, parts: summary(result.parts) } : summary(result);
    process.stdout.write(JSON.stringify({ result: printed === undefined ? null : printed }) + '\n');
  } catch (error) {
    process.stdout.write(JSON.stringify({ error: String(error.message), status: error.status || 0 }) + '\n');
  }
}

async function main() {
  const [url, ...calls] = process.argv.slice(2);
  const client = new api.DICOMwebClient({ url });
  for (let i = 0; i < calls.length; i += 2) await runCall(client, calls[i], calls[i + 1]);
}

main();
