"""Prints each frame of a DICOM file of one bit a sample as pydicom decodes it: one line per
frame, its samples row by row as the characters 0 and 1."""
import sys

import pydicom


def main(path):
    dataset = pydicom.dcmread(path)
    frames = dataset.pixel_array
    if int(getattr(dataset, "NumberOfFrames", 1)) == 1:
        frames = [frames]
    for frame in frames:
        print("".join("1" if sample else "0" for sample in frame.flatten()))


if __name__ == "__main__":
    main(sys.argv[1])
