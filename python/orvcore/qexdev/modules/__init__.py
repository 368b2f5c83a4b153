"""Record modules of the device drivers."""
