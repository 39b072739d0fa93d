"""Fetches DICOMweb search answers and checks them as DICOM JSON (PS3.18 F.2) with pydicom."""
import sys

import pydicom
import requests

NUMBER_VRS = {"IS", "DS", "US", "UL", "SS", "SL", "FL", "FD"}


def check_element(tag, element):
    vr = element["vr"]
    if "Value" not in element:
        return
    values = element["Value"]
    assert isinstance(values, list), f"{tag}: Value is not an array"
    for value in values:
        if vr == "PN":
            assert isinstance(value, dict) and "Alphabetic" in value, f"{tag}: PN without Alphabetic"
        elif vr == "SQ":
            for item_tag, item_element in value.items():
                check_element(item_tag, item_element)
        elif vr in NUMBER_VRS:
            assert isinstance(value, (int, float)), f"{tag}: {vr} value {value!r} is not a number"
        else:
            assert isinstance(value, str), f"{tag}: {vr} value {value!r} is not a string"


def main(urls):
    count = 0
    for url in urls:
        answer = requests.get(url, headers={"Accept": "application/dicom+json"}, timeout=30)
        assert answer.status_code == 200, f"{url}: {answer.status_code}"
        assert answer.headers["Content-Type"] == "application/dicom+json", answer.headers["Content-Type"]
        for result in answer.json():
            for tag, element in result.items():
                check_element(tag, element)
            dataset = pydicom.Dataset.from_json(result)
            assert dataset.get("RetrieveURL", "").startswith("http://"), "no Retrieve URL"
            count += 1
    print(f"{count} results")


if __name__ == "__main__":
    main(sys.argv[1:])
