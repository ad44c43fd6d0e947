# Type stub of Kestrava1: what callers may pass, as the module takes it at run time.
from collections.abc import Iterable
from typing import Any, Dict as Dict, Literal, Optional, Tuple, TypeAlias, Union

import numpy as np
import numpy.typing as npt

# A vector: an array, or any iterable of numbers (list, tuple, generator, ...).
_Vector: TypeAlias = Union[npt.NDArray[Any], Iterable[Any]]
# A matrix: an array, or an iterable of rows, each row a vector.
_Matrix: TypeAlias = Union[npt.NDArray[Any], Iterable[_Vector]]
# An angle: a Python or NumPy number.
_Angle: TypeAlias = Union[float, np.floating[Any], np.integer[Any]]
# The twelve spellings format_extrinsic_yaml selects a block by; matching is exact.
_FormatType: TypeAlias = Literal[
    "type1",
    "type2",
    "type3",
    "type4",
    "type5",
    "type6",
    "rotation_matrix",
    "quaternion",
    "standard_euler",
    "ostrel_euler",
    "homogeneous_matrix",
    "axis_angle",
]

class YAMLFormatter:
    @staticmethod
    def format_value(value: Any, precision: int = 6, width: int = 15) -> str: ...
    @staticmethod
    def format_list(values: _Vector, precision: int = 6, width: int = 15) -> str: ...
    @staticmethod
    def format_matrix(matrix: _Matrix, precision: int = 6, width: int = 15, indent: int = 2) -> str: ...
    @staticmethod
    def format_rotation_matrix(
        rotation_matrix: _Matrix,
        translation: _Vector,
        add_comment: object = True,
        precision: int = 6,
        width: int = 15,
        indent: int = 2,
    ) -> str: ...
    @staticmethod
    def format_quaternion(
        quaternion: _Vector,
        translation: _Vector,
        add_comment: object = True,
        precision: int = 6,
        width: int = 15,
        indent: int = 2,
    ) -> str: ...
    @staticmethod
    def format_standard_euler(
        euler: _Vector,
        translation: _Vector,
        add_comment: object = True,
        precision: int = 6,
        width: int = 15,
        indent: int = 2,
    ) -> str: ...
    @staticmethod
    def format_ostrel_euler(
        euler: _Vector,
        translation: _Vector,
        add_comment: object = True,
        precision: int = 6,
        width: int = 15,
        indent: int = 2,
    ) -> str: ...
    @staticmethod
    def format_homogeneous_matrix(
        matrix_4x4: _Matrix, add_comment: object = True, precision: int = 6, width: int = 15, indent: int = 2
    ) -> str: ...
    @staticmethod
    def format_axis_angle(
        axis: _Vector,
        angle_rad: _Angle,
        angle_deg: _Angle,
        translation: _Vector,
        add_comment: object = True,
        precision: int = 6,
        width: int = 15,
        indent: int = 2,
    ) -> str: ...

def format_extrinsic_yaml(
    rotation_matrix: Optional[_Matrix] = None,
    quaternion: Optional[_Vector] = None,
    standard_euler: Optional[_Vector] = None,
    ostrel_euler: Optional[_Vector] = None,
    homogeneous_matrix: Optional[_Matrix] = None,
    axis_angle: Optional[Tuple[_Vector, _Angle, _Angle]] = None,
    translation: Optional[_Vector] = None,
    format_type: _FormatType = "type1",
    add_comment: object = True,
    precision: int = 6,
    width: int = 15,
    indent: int = 2,
) -> str: ...
