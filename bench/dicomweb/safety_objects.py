"""Writes the objects of the pixel safety benchmark into a folder, native (explicit VR little endian):

  colour-2600.dcm  an RGB secondary capture of 2,600 x 2,600 (20 MB), a ramp
  flat-16384.dcm   a grey secondary capture of 16,384 x 16,384 x 8 bits of zeros (256 MiB), which
                   the caller deflates (dcmconv +td) into some hundred KB

    python3 safety_objects.py FOLDER
"""
import sys

import numpy

from pixel_objects import base, image, ramp, save


def main():
    folder = sys.argv[1]
    study = "1.2.826.0.1.3680043.10.1.1"

    colour = base("1.2.840.10008.5.1.4.1.1.7", study, study + ".1", "OT")
    one = ramp(2600, 2600, 256).astype(numpy.uint8)
    image(colour, numpy.stack([one, one[::-1], one[:, ::-1]], axis=-1), samples=3, bits=8)
    save(colour, folder, "colour-2600.dcm")

    flat = base("1.2.840.10008.5.1.4.1.1.7", study, study + ".2", "OT")
    image(flat, numpy.zeros((16384, 16384), dtype=numpy.uint8), bits=8)
    save(flat, folder, "flat-16384.dcm")


if __name__ == "__main__":
    main()
