"""Device drivers of the instrument family."""
