"""Reads WADO-RS metadata as DICOM JSON with pydicom and follows every bulk data URL it names."""
import sys

import pydicom
import requests

PIXEL_DATA = "7FE00010"


def single_part(answer):
    """The content of the only part of a multipart/related answer."""
    content_type = answer.headers["Content-Type"]
    assert content_type.startswith("multipart/related"), content_type
    boundary = content_type.split("boundary=")[1].split(";")[0].strip('"').encode()
    body = answer.content
    start = body.index(b"\r\n\r\n", body.index(b"--" + boundary)) + 4
    end = body.index(b"\r\n--" + boundary, start)
    return body[start:end]


def fetch(tag, vr, uri):
    answer = requests.get(uri, headers={"Accept": 'multipart/related; type="application/octet-stream"'}, timeout=30)
    assert answer.status_code == 200, f"{uri}: {answer.status_code}"
    return single_part(answer)


def main(urls):
    instances = 0
    pixel_data = 0
    for url in urls:
        answer = requests.get(url, headers={"Accept": "application/dicom+json"}, timeout=30)
        assert answer.status_code == 200, f"{url}: {answer.status_code}"
        assert answer.headers["Content-Type"] == "application/dicom+json", answer.headers["Content-Type"]
        for result in answer.json():
            assert "InlineBinary" not in result.get(PIXEL_DATA, {}), "pixel data inline"
            assert result[PIXEL_DATA]["BulkDataURI"].startswith("http://"), result[PIXEL_DATA]
            dataset = pydicom.Dataset.from_json(result, bulk_data_uri_handler=fetch)
            expected = dataset.Rows * dataset.Columns * dataset.SamplesPerPixel * dataset.BitsAllocated // 8
            assert len(dataset.PixelData) == expected, f"{dataset.SOPInstanceUID}: {len(dataset.PixelData)} bytes"
            assert dataset.SOPInstanceUID.startswith("1.2.9."), dataset.SOPInstanceUID
            instances += 1
            pixel_data += 1
    print(f"{instances} instances, {pixel_data} pixel data")


if __name__ == "__main__":
    main(sys.argv[1:])
