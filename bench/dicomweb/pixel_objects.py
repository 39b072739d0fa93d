"""Writes the objects of the pixel memory benchmark into a folder, native (explicit VR little endian):

  mammogram.dcm   a digital mammogram of 5,120 rows x 4,096 columns x 16 bits (12 stored), 40 MiB
  enhanced-ct.dcm an enhanced CT of N frames (default 2,000) of 512 x 512 x 16 bits, 1 GiB at 2,000
  small-grey.dcm  an 8 x 8 grey secondary capture of 8 bits, for the rows that announce more
  small-rgb.dcm   the same in RGB
  short-native.dcm 8 x 8 x 16 bits of pixel data under Rows = Columns = 4,096

The caller compresses them with DCMTK's tools and changes the small ones' Rows and Columns.

    python3 pixel_objects.py FOLDER [N]
"""
import sys

import numpy
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid


def base(sop_class, study, series, modality):
    ds = Dataset()
    ds.SOPClassUID = sop_class
    ds.SOPInstanceUID = generate_uid()
    ds.StudyInstanceUID = study
    ds.SeriesInstanceUID = series
    ds.PatientID = "PIXELS"
    ds.PatientName = "Pixel^Memory"
    ds.Modality = modality
    ds.SeriesNumber = 1
    ds.InstanceNumber = 1
    ds.file_meta = FileMetaDataset()
    ds.file_meta.MediaStorageSOPClassUID = sop_class
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    return ds


def image(ds, pixels, samples=1, bits=16, stored=None):
    ds.SamplesPerPixel = samples
    ds.PhotometricInterpretation = "RGB" if samples == 3 else "MONOCHROME2"
    if samples == 3:
        ds.PlanarConfiguration = 0
    ds.Rows, ds.Columns = pixels.shape[-3:-1] if samples == 3 else pixels.shape[-2:]
    ds.BitsAllocated = bits
    ds.BitsStored = stored or bits
    ds.HighBit = ds.BitsStored - 1
    ds.PixelRepresentation = 0
    ds.PixelData = pixels.tobytes()


def ramp(rows, columns, top):
    r = numpy.arange(rows, dtype=numpy.uint32)[:, None]
    c = numpy.arange(columns, dtype=numpy.uint32)[None, :]
    return ((r * 7 + c * 3) % top).astype(numpy.uint16)


def save(ds, folder, name):
    ds.save_as(f"{folder}/{name}", write_like_original=False)


def main():
    folder = sys.argv[1]
    frames = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    study = generate_uid()

    mammogram = base("1.2.840.10008.5.1.4.1.1.1.2", study, generate_uid(), "MG")
    image(mammogram, ramp(5120, 4096, 4096), stored=12)
    save(mammogram, folder, "mammogram.dcm")

    ct = base("1.2.840.10008.5.1.4.1.1.2.1", study, generate_uid(), "CT")
    ct.NumberOfFrames = frames
    one = ramp(512, 512, 2048)
    image(ct, numpy.stack([(one + f) % 2048 for f in range(frames)]), stored=12)
    ct.ImageType = ["ORIGINAL", "PRIMARY", "AXIAL", "NONE"]
    save(ct, folder, "enhanced-ct.dcm")

    grey = base("1.2.840.10008.5.1.4.1.1.7", study, generate_uid(), "OT")
    image(grey, ramp(8, 8, 256).astype(numpy.uint8), bits=8)
    save(grey, folder, "small-grey.dcm")

    rgb = base("1.2.840.10008.5.1.4.1.1.7", study, generate_uid(), "OT")
    image(rgb, numpy.stack([ramp(8, 8, 256).astype(numpy.uint8)] * 3, axis=-1), samples=3, bits=8)
    save(rgb, folder, "small-rgb.dcm")

    short = base("1.2.840.10008.5.1.4.1.1.7", study, generate_uid(), "OT")
    image(short, ramp(8, 8, 4096))
    short.Rows = short.Columns = 4096
    save(short, folder, "short-native.dcm")


if __name__ == "__main__":
    main()
