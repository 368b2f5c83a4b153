from typing import Any

from orvcore import _pybind11_type

__all__ = ["DBQueryer"]

class DBQueryer(metaclass=_pybind11_type):
    """HTTP client of one table of the remote table database.

    The table URL is the base URL from the environment variable MONGO_DB_API_URL followed by
    the table name; it is printed when the client is made.

    Args:
        table_name: The table's name (its text form is used).
    """
    def __init__(self, table_name: Any) -> None: ...
    def queryDB(self, payload: Any, queryCmd: str = "getData") -> Any:
        """Posts a query to the table and returns the decoded reply.

        Args:
            payload: The query, sent as JSON.
            queryCmd: The command after the table URL. Default "getData".

        Returns:
            The reply body decoded from JSON (normally a dict), or, on any failure, a text
            describing it. Never raises. The whole call, decoding included, ends within 10 s, and
            a reply longer than 8 MiB is refused as it arrives.
        """
    def uploadDB(self, payload: Any) -> None:
        """Posts data to the table's "setData".

        Args:
            payload: The data, sent as JSON.

        Raises:
            OSError: No connection, no reply within 10 s, or a reply longer than 8 MiB.
            TypeError, ValueError: A payload that cannot be sent as JSON.
        """
