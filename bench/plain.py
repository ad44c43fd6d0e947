"""The same YAML text in plain Python: what a caller would write without the module.

Used by the benchmark as the baseline; it must give exactly the module's text.
"""
from typing import Any, Tuple, Union

import numpy as np


def _vector_block(comments, key, vector, translation, add_comment, precision, width, indent):
    """The quaternion and Euler blocks: two comment lines, the vector, the translation."""
    lines = []
    indent_str = " " * indent
    if add_comment:
        lines.extend(f"{indent_str}{c}" for c in comments)
    lines.append(f"{indent_str}{key}{YAMLFormatter.format_list(vector, precision, width)}")
    lines.append(f"{indent_str}translation: {YAMLFormatter.format_list(translation, precision, width)}")
    return "\n".join(lines)


class YAMLFormatter:
    @staticmethod
    def format_value(value: Any, precision: int = 6, width: int = 15) -> str:
        if isinstance(value, (int, np.integer)):
            return f"{value:{width}}"
        elif isinstance(value, (float, np.floating)):
            if abs(value) < 1e-10 and value != 0:
                return f"{value:{width}.{precision}e}"
            formatted = f"{value:.{precision}f}"
            if "." in formatted:
                formatted = formatted.rstrip("0").rstrip(".")
            return f"{formatted:>{width}}"
        return str(value)

    @staticmethod
    def format_list(values: Union[list, np.ndarray], precision: int = 6, width: int = 15) -> str:
        if isinstance(values, np.ndarray):
            values = values.tolist()
        formatted_values = []
        for item in values:
            formatted_values.append(YAMLFormatter.format_value(item, precision, width).strip())
        return f"[{', '.join(formatted_values)}]"

    @staticmethod
    def format_matrix(matrix: Union[list, np.ndarray], precision: int = 6, width: int = 15, indent: int = 2) -> str:
        if isinstance(matrix, np.ndarray):
            matrix = matrix.tolist()
        lines = []
        indent_str = " " * indent
        for row in matrix:
            formatted_row = YAMLFormatter.format_list(row, precision, width)
            lines.append(f"{indent_str}- {formatted_row}")
        return "\n".join(lines)

    @staticmethod
    def format_rotation_matrix(rotation_matrix, translation, add_comment=True, precision=6, width=15, indent=2):
        lines = []
        indent_str = " " * indent
        if add_comment:
            lines.append(f"{indent_str}# Type1: Rotation Matrix Format")
            lines.append(f"{indent_str}# 旋转矩阵格式")
        lines.append(f"{indent_str}rotation_matrix:")
        lines.append(YAMLFormatter.format_matrix(rotation_matrix, precision, width, indent + 2))
        lines.append(f"{indent_str}translation: {YAMLFormatter.format_list(translation, precision, width)}")
        return "\n".join(lines)

    @staticmethod
    def format_quaternion(quaternion, translation, add_comment=True, precision=6, width=15, indent=2):
        return _vector_block(
            ("# Type2: Quaternion Format [x, y, z, w]", "# 四元数格式"), "quaternion_xyzw: ",
            quaternion, translation, add_comment, precision, width, indent)

    @staticmethod
    def format_standard_euler(euler, translation, add_comment=True, precision=6, width=15, indent=2):
        return _vector_block(
            ("# Type3: Standard Euler Angles (ZYX) [roll, pitch, yaw] in degrees", "# 标准欧拉角格式"),
            "standard_euler_rpy: ", euler, translation, add_comment, precision, width, indent)

    @staticmethod
    def format_ostrel_euler(euler, translation, add_comment=True, precision=6, width=15, indent=2):
        return _vector_block(
            ("# Type4: Ostrel Euler Angles [roll, pitch, yaw] in degrees", "# Ostrel欧拉角格式"),
            "ostrel_euler_rpy: ", euler, translation, add_comment, precision, width, indent)

    @staticmethod
    def format_homogeneous_matrix(matrix_4x4, add_comment=True, precision=6, width=15, indent=2):
        lines = []
        indent_str = " " * indent
        if add_comment:
            lines.append(f"{indent_str}# Type5: 4x4 Homogeneous Transformation Matrix")
            lines.append(f"{indent_str}# 4x4齐次变换矩阵格式")
        lines.append(f"{indent_str}homogeneous_matrix_4x4:")
        lines.append(YAMLFormatter.format_matrix(matrix_4x4, precision, width, indent + 2))
        return "\n".join(lines)

    @staticmethod
    def format_axis_angle(axis, angle_rad, angle_deg, translation, add_comment=True, precision=6, width=15,
                          indent=2):
        lines = []
        indent_str = " " * indent
        if add_comment:
            lines.append(f"{indent_str}# Type6: Axis-Angle Representation")
            lines.append(f"{indent_str}# 角轴表示格式")
        lines.append(f"{indent_str}axis_angle:")
        lines.append(f"{indent_str}  axis: {YAMLFormatter.format_list(axis, precision, width)}")
        lines.append(f"{indent_str}  angle_rad: {YAMLFormatter.format_value(angle_rad, precision, width).strip()}")
        lines.append(f"{indent_str}  angle_deg: {YAMLFormatter.format_value(angle_deg, precision, width).strip()}")
        lines.append(f"{indent_str}translation: {YAMLFormatter.format_list(translation, precision, width)}")
        return "\n".join(lines)




# (selecting strings, data parameter, whether translation is needed, block method)
_FORMAT_TYPES = (
    (("type1", "rotation_matrix"), "rotation_matrix", True, "format_rotation_matrix"),
    (("type2", "quaternion"), "quaternion", True, "format_quaternion"),
    (("type3", "standard_euler"), "standard_euler", True, "format_standard_euler"),
    (("type4", "ostrel_euler"), "ostrel_euler", True, "format_ostrel_euler"),
    (("type5", "homogeneous_matrix"), "homogeneous_matrix", False, "format_homogeneous_matrix"),
    (("type6", "axis_angle"), "axis_angle", True, "format_axis_angle"),
)


def format_extrinsic_yaml(rotation_matrix: np.ndarray = None, quaternion: np.ndarray = None,
                          standard_euler: np.ndarray = None, ostrel_euler: np.ndarray = None,
                          homogeneous_matrix: np.ndarray = None,
                          axis_angle: Tuple[np.ndarray, float, float] = None, translation: np.ndarray = None,
                          format_type: str = "type1", add_comment: bool = True, precision: int = 6,
                          width: int = 15, indent: int = 2) -> str:
    formatter = YAMLFormatter()
    data = {"rotation_matrix": rotation_matrix, "quaternion": quaternion, "standard_euler": standard_euler,
            "ostrel_euler": ostrel_euler, "homogeneous_matrix": homogeneous_matrix, "axis_angle": axis_angle}
    for codes, name, needs_translation, method in _FORMAT_TYPES:
        if format_type in codes:
            if data[name] is None or (needs_translation and translation is None):
                needed = f"{name}和translation" if needs_translation else name
                raise ValueError(f"{codes[0]}格式需要{needed}")
            if name == "axis_angle":
                axis, angle_rad, angle_deg = axis_angle
                values = (axis, angle_rad, angle_deg, translation)
            else:
                values = (data[name], translation) if needs_translation else (data[name],)
            return getattr(formatter, method)(*values, add_comment, precision, width, indent)
    raise ValueError(f"不支持的格式类型: {format_type}")
