"""DICOMweb store throughput: posts N new 16-bit CT instances of one size to POST /studies, in
bodies of B parts each, from K client processes (one kept-alive HTTP connection each, with
TCP_NODELAY), and prints
instances/s and MB/s (DICOM file bytes). Every instance has a new SOP Instance UID; each run files
one new study per client.

Each client builds one body before the clock starts and sends that same buffer again and again,
with the fixed-width SOP Instance UIDs of its parts rewritten in place before each request, as
storescu reads every file into the same buffer. Bodies built ahead for the whole run (150 MB for
300 instances of 512x512) made the client the bound: on this machine, the kernel's copy out of
memory the process has not read lately took 4 to 7 ms per 0.5 MB body, more than the server's
whole turn-around.

    stow_client.py URL [--objects N] [--sizes 64,512] [--parts 1,50] [--clients 1,4] [--warm-up N] [--run R]
"""
import argparse
import http.client
import io
import multiprocessing
import socket
import sys
import time
import urllib.parse

import numpy
import pydicom
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian

ROOT = "1.2.826.0.1.3680043.2.1125.28"
BOUNDARY = b"stowbenchboundary"


def uid(kind, run, index=0):
    # Fixed length, so that the template's bytes can be patched in place.
    return f"{ROOT}.{kind}.{1000 + run}.{10000000 + index}"


def template(size):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = pydicom.uid.CTImageStorage
    meta.MediaStorageSOPInstanceUID = uid(3, 0)
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset("ct", {}, file_meta=meta, preamble=b"\0" * 128)
    ds.SOPClassUID = pydicom.uid.CTImageStorage
    ds.SOPInstanceUID = uid(3, 0)
    ds.StudyInstanceUID = uid(1, 0)
    ds.SeriesInstanceUID = uid(2, 0)
    ds.PatientID = "BENCH01"
    ds.PatientName = "Benchmark^Patient"
    ds.StudyDate = "20240315"
    ds.StudyTime = "101500"
    ds.AccessionNumber = "BENCH1"
    ds.Modality = "CT"
    ds.SeriesNumber = 1
    ds.InstanceNumber = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.Rows = size
    ds.Columns = size
    ds.SamplesPerPixel = 1
    ds.BitsAllocated = 16
    ds.BitsStored = 12
    ds.HighBit = 11
    ds.PixelRepresentation = 0
    i = numpy.arange(size * size, dtype=numpy.uint32)
    ds.PixelData = (((i * 7) + i // size) & 0x0FFF).astype("<u2").tobytes()
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    out = io.BytesIO()
    ds.save_as(out, write_like_original=False)
    return out.getvalue()


def instance(ct, run, index):
    return (ct.replace(uid(3, 0).encode(), uid(3, run, index).encode())
            .replace(uid(1, 0).encode(), uid(1, run).encode())
            .replace(uid(2, 0).encode(), uid(2, run).encode()))


def body(parts):
    chunks = []
    for part in parts:
        chunks += [b"--", BOUNDARY, b"\r\nContent-Type: application/dicom\r\n\r\n", part, b"\r\n"]
    chunks += [b"--", BOUNDARY, b"--\r\n"]
    return b"".join(chunks)


class ReusedBody:
    """One body of B parts whose SOP Instance UIDs are rewritten in place for each request."""

    def __init__(self, ct, run, parts):
        self.run = run
        self.data = bytearray(body([instance(ct, run, k) for k in range(parts)]))
        self.offsets = []
        for k in range(parts):
            placeholder = uid(3, run, k).encode()
            # Each part holds its SOP Instance UID twice: in the file meta and in the data set.
            first = self.data.index(placeholder)
            self.offsets.append((first, self.data.index(placeholder, first + 1)))

    def fill(self, indexes):
        """The body with these instances, as many as its parts (a last body may hold fewer), in
        pieces to send one after the other."""
        for (first, second), index in zip(self.offsets, indexes):
            value = uid(3, self.run, index).encode()
            self.data[first:first + len(value)] = value
            self.data[second:second + len(value)] = value
        if len(indexes) == len(self.offsets):
            return [self.data]
        # The first parts as they lie in the buffer, then the closing delimiter: no fresh copy.
        return [memoryview(self.data)[:self.end_of_part(len(indexes))], b"--" + BOUNDARY + b"--\r\n"]

    def end_of_part(self, count):
        """Where the delimiter after the first `count` parts begins."""
        delimiter = b"--" + BOUNDARY
        at = -1
        for _ in range(count + 1):
            at = self.data.index(delimiter, at + 1)
        return at


def client(url, ct, run, indexes, parts_per_body, start, results):
    reused = ReusedBody(ct, run, min(parts_per_body, len(indexes)))
    target = urllib.parse.urlsplit(url)
    connection = http.client.HTTPConnection(target.hostname, target.port, timeout=600)
    # As the DCMTK peers of the C-STORE figures run: without Nagle's algorithm, which would hold
    # the body back behind the headers until the server's delayed acknowledgement.
    connection.connect()
    connection.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    headers = {"Content-Type": 'multipart/related; type="application/dicom"; boundary=' + BOUNDARY.decode(),
               "Accept": "application/dicom+json"}
    failures = 0
    start.wait()
    for k in range(0, len(indexes), parts_per_body):
        pieces = reused.fill(indexes[k:k + parts_per_body])
        headers["Content-Length"] = str(sum(len(piece) for piece in pieces))
        connection.request("POST", target.path + "/studies", body=pieces, headers=headers)
        answer = connection.getresponse()
        answer.read()
        failures += answer.status != 200
    connection.close()
    results.put(failures)


def measure(url, size, parts_per_body, clients, count, run, out=sys.stdout):
    ct = template(size)
    start = multiprocessing.Barrier(clients + 1)
    results = multiprocessing.Queue()
    workers = [multiprocessing.Process(target=client, args=(url, ct, run * 10 + k, list(range(k, count, clients)),
                                                            parts_per_body, start, results))
               for k in range(clients)]
    for worker in workers:
        worker.start()
    start.wait()
    began = time.perf_counter()
    failures = sum(results.get() for _ in workers)
    seconds = time.perf_counter() - began
    for worker in workers:
        worker.join()
    megabytes = count * len(ct) / 1e6
    note = f"  ({failures} requests not answered 200)" if failures else ""
    print(f"{size}x{size} 16-bit CT  N={count}  parts/body={parts_per_body:2d}  K={clients}  {seconds:.2f} s  "
          f"{count / seconds:.1f} instances/s  {megabytes / seconds:.1f} MB/s{note}", file=out, flush=True)
    return failures


def numbers(text):
    return [int(value) for value in text.split(",")]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("url")
    parser.add_argument("--objects", type=int, default=500)
    parser.add_argument("--sizes", default="64,512")
    parser.add_argument("--parts", default="1,50")
    parser.add_argument("--clients", default="1,4")
    parser.add_argument("--run", type=int, default=int(time.time()) % 100,
                        help="0-99: the first of the numbers in this invocation's UIDs (the warm-up's, then one "
                             "more per row); invocations against one server need numbers apart")
    parser.add_argument("--warm-up", type=int, default=0, metavar="N",
                        help="first N instances of the smallest size, one a request, reported on stderr only")
    arguments = parser.parse_args()
    failures = 0
    run = arguments.run
    if arguments.warm_up:
        # A new server files its first few hundred instances at a third of its later rate; the
        # first row would measure that instead of the service.
        print("warm-up: ", end="", file=sys.stderr)
        failures += measure(arguments.url, min(numbers(arguments.sizes)), 1, 1, arguments.warm_up, run, sys.stderr)
    for size in numbers(arguments.sizes):
        for parts_per_body in numbers(arguments.parts):
            for clients in numbers(arguments.clients):
                run += 1
                failures += measure(arguments.url, size, parts_per_body, clients, arguments.objects, run % 100)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
