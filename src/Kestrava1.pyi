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
    """The nine static methods that write values, lists, matrix rows and the six blocks."""

    @staticmethod
    def format_value(value: Any, precision: int = 6, width: int = 15) -> str:
        """One value as text, right-aligned to width.

        A float with precision digits after the point, trailing zeros and a bare point
        dropped; below 1e-10 (not 0) in scientific form; an integer as it is; anything
        else by str(). width goes, as its text, into the format specification: pass an
        int >= 0.

            format_value(0.5, width=6)  ->  '   0.5'
        """
    @staticmethod
    def format_list(values: _Vector, precision: int = 6, width: int = 15) -> str:
        """A YAML flow list of the items iterating values gives, each by format_value,
        without the padding.

            format_list([0.5, -2.0, 1e-12], precision=3)  ->  '[0.5, -2, 1.000e-12]'
        """
    @staticmethod
    def format_matrix(matrix: _Matrix, precision: int = 6, width: int = 15, indent: int = 2) -> str:
        r"""One line '- [...]' per row, each row by format_list, indent spaces before it.

            format_matrix([[1, 0], [0, 1]])  ->  '  - [1, 0]\n  - [0, 1]'
        """
    @staticmethod
    def format_rotation_matrix(
        rotation_matrix: _Matrix,
        translation: _Vector,
        add_comment: object = True,
        precision: int = 6,
        width: int = 15,
        indent: int = 2,
    ) -> str:
        """The type1 block: rotation_matrix (3x3, row by row) and translation [x, y, z].

        add_comment: the two comment lines (English, then Chinese), by its truth value.
        precision: digits after the point (trailing zeros dropped; magnitudes below 1e-10
        in scientific form). width: only format_value's padding, stripped here; pass an
        int >= 0. indent: spaces before each line; rows sit two deeper.

              rotation_matrix:
                - [1, 0, 0]
              translation: [0.1, 0.2, 0.3]
        """
    @staticmethod
    def format_quaternion(
        quaternion: _Vector,
        translation: _Vector,
        add_comment: object = True,
        precision: int = 6,
        width: int = 15,
        indent: int = 2,
    ) -> str:
        """The type2 block: quaternion [x, y, z, w] (scalar last) and translation.

        add_comment: the two comment lines, by its truth value.
        precision: digits after the point (trailing zeros dropped; magnitudes below 1e-10
        in scientific form). width: only format_value's padding, stripped here; pass an
        int >= 0. indent: spaces before each line.

              quaternion_xyzw: [0, 0, 0, 1]
        """
    @staticmethod
    def format_standard_euler(
        euler: _Vector,
        translation: _Vector,
        add_comment: object = True,
        precision: int = 6,
        width: int = 15,
        indent: int = 2,
    ) -> str:
        """The type3 block: euler [roll, pitch, yaw] in degrees, ZYX
        (R = Rz(yaw) @ Ry(pitch) @ Rx(roll)), and translation.

        add_comment: the two comment lines, by its truth value.
        precision: digits after the point (trailing zeros dropped; magnitudes below 1e-10
        in scientific form). width: only format_value's padding, stripped here; pass an
        int >= 0. indent: spaces before each line.

              standard_euler_rpy: [-90, -88.5, 180]
        """
    @staticmethod
    def format_ostrel_euler(
        euler: _Vector,
        translation: _Vector,
        add_comment: object = True,
        precision: int = 6,
        width: int = 15,
        indent: int = 2,
    ) -> str:
        """The type4 block: euler [roll, pitch, yaw] in degrees, in the sequence the
        reader of the key expects, and translation.

        add_comment: the two comment lines, by its truth value.
        precision: digits after the point (trailing zeros dropped; magnitudes below 1e-10
        in scientific form). width: only format_value's padding, stripped here; pass an
        int >= 0. indent: spaces before each line.

              ostrel_euler_rpy: [-90, -88.5, 180]
        """
    @staticmethod
    def format_homogeneous_matrix(
        matrix_4x4: _Matrix, add_comment: object = True, precision: int = 6, width: int = 15, indent: int = 2
    ) -> str:
        """The type5 block: matrix_4x4, [[R, t], [0, 0, 0, 1]] row by row; no translation.

        add_comment: the two comment lines, by its truth value.
        precision: digits after the point (trailing zeros dropped; magnitudes below 1e-10
        in scientific form). width: only format_value's padding, stripped here; pass an
        int >= 0. indent: spaces before each line; rows sit two deeper.

              homogeneous_matrix_4x4:
                - [1, 0, 0, 0.1]
        """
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
    ) -> str:
        """The type6 block: a unit axis, the angle in radians and in degrees (neither
        checked), and translation.

        add_comment: the two comment lines, by its truth value.
        precision: digits after the point (trailing zeros dropped; magnitudes below 1e-10
        in scientific form). width: only format_value's padding, stripped here; pass an
        int >= 0. indent: spaces before each line; the three keys sit two deeper.

              axis_angle:
                axis: [0, 0, 1]
                angle_rad: 0.5
                angle_deg: 28.64789
        """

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
) -> str:
    r"""The block of format_type for the data it names, from YAMLFormatter's methods.

    format_type: one of the twelve spellings, exactly; type5 needs no translation.
    Only None counts as missing; data of other format types is ignored. Raises
    ValueError('不支持的格式类型: X') (unsupported format type: X) for another
    format_type, and, for missing data, ValueError('type1格式需要rotation_matrix和translation')
    (the type1 format needs rotation_matrix and translation) and its like for each block.
    add_comment, precision, width and indent are passed on to the block's method.

        format_extrinsic_yaml(quaternion=[0, 0, 0, 1], translation=[0.1, 0.2, 0.3], format_type="type2")
        ->  '  # Type2: Quaternion Format [x, y, z, w]\n  # 四元数格式\n'
            '  quaternion_xyzw: [0, 0, 0, 1]\n  translation: [0.1, 0.2, 0.3]'
    """
