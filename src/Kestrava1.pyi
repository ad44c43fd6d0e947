from typing import Any, Dict as Dict, Optional, Tuple, Union

import numpy as np

class YAMLFormatter:
    @staticmethod
    def format_value(value: Any, precision: int = 6, width: int = 15) -> str: ...
    @staticmethod
    def format_list(values: Union[list[Any], np.ndarray], precision: int = 6, width: int = 15) -> str: ...
    @staticmethod
    def format_matrix(
        matrix: Union[list[Any], np.ndarray], precision: int = 6, width: int = 15, indent: int = 2
    ) -> str: ...
    @staticmethod
    def format_rotation_matrix(
        rotation_matrix: np.ndarray,
        translation: np.ndarray,
        add_comment: bool = True,
        precision: int = 6,
        width: int = 15,
        indent: int = 2,
    ) -> str: ...
    @staticmethod
    def format_quaternion(
        quaternion: np.ndarray,
        translation: np.ndarray,
        add_comment: bool = True,
        precision: int = 6,
        width: int = 15,
        indent: int = 2,
    ) -> str: ...
    @staticmethod
    def format_standard_euler(
        euler: np.ndarray,
        translation: np.ndarray,
        add_comment: bool = True,
        precision: int = 6,
        width: int = 15,
        indent: int = 2,
    ) -> str: ...
    @staticmethod
    def format_ostrel_euler(
        euler: np.ndarray,
        translation: np.ndarray,
        add_comment: bool = True,
        precision: int = 6,
        width: int = 15,
        indent: int = 2,
    ) -> str: ...
    @staticmethod
    def format_homogeneous_matrix(
        matrix_4x4: np.ndarray, add_comment: bool = True, precision: int = 6, width: int = 15, indent: int = 2
    ) -> str: ...
    @staticmethod
    def format_axis_angle(
        axis: np.ndarray,
        angle_rad: float,
        angle_deg: float,
        translation: np.ndarray,
        add_comment: bool = True,
        precision: int = 6,
        width: int = 15,
        indent: int = 2,
    ) -> str: ...

def format_extrinsic_yaml(
    rotation_matrix: Optional[np.ndarray] = None,
    quaternion: Optional[np.ndarray] = None,
    standard_euler: Optional[np.ndarray] = None,
    ostrel_euler: Optional[np.ndarray] = None,
    homogeneous_matrix: Optional[np.ndarray] = None,
    axis_angle: Optional[Tuple[np.ndarray, float, float]] = None,
    translation: Optional[np.ndarray] = None,
    format_type: str = "type1",
    add_comment: bool = True,
    precision: int = 6,
    width: int = 15,
    indent: int = 2,
) -> str: ...
