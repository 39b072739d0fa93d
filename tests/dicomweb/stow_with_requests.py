"""Stores DICOM files with Python requests as a DICOMweb client would: one multipart/related body,
CRLF line ends, the boundary unquoted in the Content-Type. Prints the status and the answer."""
import sys
import uuid

import requests


def main(url, paths):
    boundary = uuid.uuid4().hex
    body = b""
    for path in paths:
        with open(path, "rb") as dicom:
            body += b"--" + boundary.encode() + b"\r\nContent-Type: application/dicom\r\n\r\n" + dicom.read() + b"\r\n"
    body += b"--" + boundary.encode() + b"--\r\n"
    headers = {
        "Content-Type": "multipart/related; type=application/dicom; boundary=" + boundary,
        "Accept": "application/dicom+json",
    }
    answer = requests.post(url, data=body, headers=headers, timeout=60)
    print(answer.status_code)
    print(answer.text)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
