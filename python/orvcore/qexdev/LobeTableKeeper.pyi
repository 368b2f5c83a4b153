from typing import Any, Generic, List, Optional, Type, TypeVar, Union

from orvcore import _pybind11_type
from orvcore.QEXPublic import RFMode as RFMode
from orvcore.QEXUtils import RetType as RetType
from orvcore.qexdev.modules.lobe_shapes import BasePattern as BasePattern
from orvcore.qexdev.modules.lobe_shapes import QuarnCoraFBSPattern as QuarnCoraFBSPattern
from orvcore.qexdev.modules.lobe_shapes import QuarnCoraTDBSPattern as QuarnCoraTDBSPattern

__all__ = ["LobeTableKeeper", "QuarnCoraLobeTableKeeper"]

_T = TypeVar("_T", bound=BasePattern)
_Number = Union[int, float]

class LobeTableKeeper(Generic[_T], metaclass=_pybind11_type):
    """In-memory fast-beam tables: phase (FBS) entries by id, gain (TDBS) entries by RF mode and id.

    An entry is made with its defaults on first access; getters hand out the live entry, so a
    change to it is the table's content. Nothing is sent to an instrument.

    Args:
        max_fbs_beam_cnt: Number of FBS ids; valid ids are 0 <= id < count.
        max_tdbs_beam_cnt: Number of TDBS ids per RF mode.
        fbs_pattern: FBS entry class (a BasePattern subclass), or None for no FBS table.
            Default None.
        tdbs_pattern: TDBS entry class, or None for no TDBS table. Default None.
        is_web_mode: Web-mode flag, kept by its truth value. Default False.

    Raises:
        TypeError: A count that is not a number, or an entry class that is not a BasePattern.
    """
    @property
    def _max_fbs_beam_cnt(self) -> int: ...
    @property
    def _max_tdbs_beam_cnt(self) -> int: ...
    @property
    def _fbs_pattern(self) -> Optional[Type[BasePattern]]: ...
    @property
    def _tdbs_pattern(self) -> Optional[Type[BasePattern]]: ...
    @property
    def _is_web_mode(self) -> bool: ...
    def __init__(
        self,
        max_fbs_beam_cnt: _Number,
        max_tdbs_beam_cnt: _Number,
        fbs_pattern: Optional[Type[BasePattern]] = None,
        tdbs_pattern: Optional[Type[BasePattern]] = None,
        is_web_mode: bool = False,
    ) -> None: ...
    @property
    def _fbs_beam_table(self) -> dict[int, BasePattern]: ...
    @property
    def _tdbs_beam_table(self) -> dict[Any, dict[int, BasePattern]]: ...
    def _initialize_beam_table(self, mode_list: List[Any]) -> None: ...
    def getFBSBeamPattern(self, fbs_id: _Number) -> RetType:
        """The live FBS entry of an id, made on first access.

        Args:
            fbs_id: Entry id (a fraction is cut).

        Returns:
            RetType: RetData is the entry. ERROR_BF_BEAM "FBS layout is not configured for this
            device" or "Invalid FBS beam id: <n>".

        Raises:
            TypeError: fbs_id is not a number.
        """
    def setFBSBeamPattern(self, fbs_id: _Number, **kwargs: Any) -> RetType:
        """Updates an FBS entry in place.

        Args:
            fbs_id: Entry id.
            **element_kwargs: The entry's fields to change (freq, theta_phi_deg or az_el_deg for a
                QuarnCoraFBSPattern), handed to its update_element.

        Returns:
            RetType: OK without data. The getter's refusal; ERROR_BF_BEAM with the entry's message
            when it refuses a value.

        Raises:
            TypeError: An unknown field name or a value of the wrong kind.
        """
    def getTDBSBeamPattern(self, mode: Union[RFMode, int], tdbs_id: _Number) -> RetType:
        """The live TDBS entry of an RF mode and id, made on first access.

        Args:
            mode: RFMode member or its value.
            tdbs_id: Entry id (a fraction is cut).

        Returns:
            RetType: RetData is the entry. ERROR_BF_BEAM "TDBS layout is not configured for this
            device"; ERROR_BF_GAIN "Invalid TDBS beam id: <n>".

        Raises:
            TypeError: tdbs_id is not a number.
            ValueError: An integer mode that no RFMode member has.
        """
    def setTDBSBeamPattern(
        self, mode: Union[RFMode, int], tdbs_id: _Number, **kwargs: Any
    ) -> RetType:
        """Updates a TDBS entry in place.

        Args:
            mode: RFMode member or its value.
            tdbs_id: Entry id.
            **element_kwargs: The entry's fields to change (enable, com_gain_db, ele_gain_db for a
                QuarnCoraTDBSPattern), handed to its update_element.

        Returns:
            RetType: OK without data. The getter's refusal; ERROR_BF_GAIN with the entry's message
            when it refuses a value (fields assigned before the refusal keep their new values).

        Raises:
            TypeError: An unknown field name or a value of the wrong kind.
        """
    def serializeFBS(self, fbs_id: _Number) -> RetType:
        """An FBS entry as a dict record.

        Args:
            fbs_id: Entry id.

        Returns:
            RetType: RetData is the entry's serialize() dict; the getter's refusal otherwise.
        """
    def deserializeFBS(self, fbs_id: _Number, data: dict[Any, Any]) -> RetType:
        """Replaces an FBS entry by one rebuilt from a dict record.

        The id is not tested against the count.

        Args:
            fbs_id: Entry id.
            data: A dict in the form the entry class's from_dict reads.

        Returns:
            RetType: OK without data. ERROR_BF_PHASE "FBS layout is not configured for this device"
            or "Failed to deserialize beam: <reason>"; the table is then unchanged.

        Raises:
            TypeError: data is not a dict.
        """
    def serializeTDBS(self, mode: Union[RFMode, int], tdbs_id: _Number) -> RetType:
        """A TDBS entry as a dict record.

        Args:
            mode: RFMode member or its value.
            tdbs_id: Entry id.

        Returns:
            RetType: RetData is the entry's serialize() dict; the getter's refusal otherwise.
        """
    def deserializeTDBS(self, mode: Union[RFMode, int], tdbs_id: _Number, data: dict[Any, Any]) -> RetType:
        """Replaces a TDBS entry by one rebuilt from a dict record.

        The id is not tested against the count.

        Args:
            mode: RF mode, taken as given.
            tdbs_id: Entry id.
            data: A dict in the form the entry class's from_dict reads.

        Returns:
            RetType: OK without data. ERROR_BF_GAIN "TDBS layout is not configured for this device"
            or "Failed to deserialize beam: <reason>"; the table is then unchanged.

        Raises:
            TypeError: data is not a dict.
        """

class QuarnCoraLobeTableKeeper(LobeTableKeeper[QuarnCoraFBSPattern]):
    """The dual-polarisation beamformer's tables, full from construction.

    512 phase ids (0~511) of QuarnCoraFBSPattern and, under RFMode.TX and RFMode.RX, 64 gain ids
    (0~63) of QuarnCoraTDBSPattern.

    Args:
        is_web_mode: Web-mode flag. Default False.
    """
    @property
    def _MODE_LIST(self) -> List[RFMode]: ...
    def __init__(self, is_web_mode: bool = False) -> None: ...
