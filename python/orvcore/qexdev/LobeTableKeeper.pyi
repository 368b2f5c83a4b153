from typing import Any, Dict, Generic, List, Optional, Type, TypeVar, Union

from orvcore.QEXPublic import RFMode as RFMode
from orvcore.QEXUtils import RetType as RetType
from orvcore.qexdev.modules.lobe_shapes import BasePattern as BasePattern
from orvcore.qexdev.modules.lobe_shapes import QuarnCoraFBSPattern as QuarnCoraFBSPattern
from orvcore.qexdev.modules.lobe_shapes import QuarnCoraTDBSPattern as QuarnCoraTDBSPattern

T = TypeVar("T", bound=BasePattern)
Number = Union[int, float]

class LobeTableKeeper(Generic[T]):
    _max_fbs_beam_cnt: int
    _max_tdbs_beam_cnt: int
    _fbs_pattern: Optional[Type[BasePattern]]
    _tdbs_pattern: Optional[Type[BasePattern]]
    _is_web_mode: bool
    # Each read gives new dicts over the live entries: an entry changed through them is the
    # table's content, but adding or removing keys does not change the keeper.
    @property
    def _fbs_beam_table(self) -> Dict[int, BasePattern]: ...
    @property
    def _tdbs_beam_table(self) -> Dict[Any, Dict[int, BasePattern]]: ...
    def __init__(
        self,
        max_fbs_beam_cnt: Number,
        max_tdbs_beam_cnt: Number,
        fbs_pattern: Optional[Type[BasePattern]] = None,
        tdbs_pattern: Optional[Type[BasePattern]] = None,
        is_web_mode: bool = False,
    ) -> None: ...
    def _initialize_beam_table(self, mode_list: List[Any]) -> None: ...
    def getFBSBeamPattern(self, fbs_id: Number) -> RetType: ...
    def setFBSBeamPattern(self, fbs_id: Number, **element_kwargs: Any) -> RetType: ...
    def getTDBSBeamPattern(self, mode: Union[RFMode, int], tdbs_id: Number) -> RetType: ...
    def setTDBSBeamPattern(
        self, mode: Union[RFMode, int], tdbs_id: Number, **element_kwargs: Any
    ) -> RetType: ...
    def serializeFBS(self, fbs_id: Number) -> RetType: ...
    def deserializeFBS(self, fbs_id: Number, data: dict) -> RetType: ...
    def serializeTDBS(self, mode: Union[RFMode, int], tdbs_id: Number) -> RetType: ...
    def deserializeTDBS(self, mode: Union[RFMode, int], tdbs_id: Number, data: dict) -> RetType: ...

class QuarnCoraLobeTableKeeper(LobeTableKeeper[QuarnCoraFBSPattern]):
    _MODE_LIST: List[RFMode]
    def __init__(self, is_web_mode: bool = False) -> None: ...
