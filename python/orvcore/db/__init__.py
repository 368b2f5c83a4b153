"""Clients of the remote table database."""
