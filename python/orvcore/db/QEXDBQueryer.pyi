from typing import Any

from orvcore import _pybind11_type

__all__ = ["DBQueryer"]

class DBQueryer(metaclass=_pybind11_type):
    """HTTP client of one table of the remote table database.

    The table URL is <base>/<table_name>/table/, and each command is posted to it with the
    command's name after it (<base>/<table_name>/table/getData). The base is the environment
    variable MONGO_DB_API_URL as it is when the client is made, taken unchanged (a trailing
    slash on it gives "//" in the URL; an empty value counts as set); when it is unset, the
    base is http://127.0.0.1:30007/api/db. The table URL, without credentials, is printed when
    the client is made.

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
            The reply body decoded from JSON as json.loads decodes bytes (UTF-8, UTF-16 or
            UTF-32, with or without a byte-order mark; normally a dict), or, on any failure, a
            text describing it. Never raises. The whole call, decoding included, ends within
            10 s: decoding looks at the clock as it goes and stops at the bound. A reply longer
            than 8 MiB is refused as it arrives.
        """
    def uploadDB(self, payload: Any) -> None:
        """Posts data to the table's "setData".

        Args:
            payload: The data, sent as JSON.

        Raises:
            OSError: No connection, no reply within 10 s, or a reply longer than 8 MiB.
            TypeError, ValueError: A payload that cannot be sent as JSON.
        """
