"""Device drivers and their table managers."""
