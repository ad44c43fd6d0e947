"""Prints one lidar-to-camera calibration in all six representations."""
import math

import numpy as np

from Kestrava1 import format_extrinsic_yaml

# The lidar looks along the camera's optical axis (lidar x forward, y left,
# z up; camera z forward, x right, y down), mounted with a 1.5 degree yaw and
# 0.12 m beside, 0.08 m above and 0.25 m behind the camera.
base = np.array([[0.0, -1.0, 0.0], [0.0, 0.0, -1.0], [1.0, 0.0, 0.0]])
yaw = math.radians(1.5)
rotation = base @ np.array([[math.cos(yaw), -math.sin(yaw), 0.0],
                            [math.sin(yaw), math.cos(yaw), 0.0],
                            [0.0, 0.0, 1.0]])
translation = np.array([0.12, -0.08, -0.25])

homogeneous = np.eye(4)
homogeneous[:3, :3] = rotation
homogeneous[:3, 3] = translation

# The module writes what it is given; the other representations are worked out here.
angle = math.acos((np.trace(rotation) - 1.0) / 2.0)
axis = np.array([rotation[2, 1] - rotation[1, 2], rotation[0, 2] - rotation[2, 0],
                 rotation[1, 0] - rotation[0, 1]]) / (2.0 * math.sin(angle))
quaternion = np.append(axis * math.sin(angle / 2.0), math.cos(angle / 2.0))  # x, y, z, w
roll = math.degrees(math.atan2(rotation[2, 1], rotation[2, 2]))
pitch = math.degrees(-math.asin(rotation[2, 0]))
yaw_deg = math.degrees(math.atan2(rotation[1, 0], rotation[0, 0]))
euler = np.array([roll, pitch, yaw_deg])

calibration = dict(
    rotation_matrix=rotation,
    quaternion=quaternion,
    standard_euler=euler,
    ostrel_euler=euler,
    homogeneous_matrix=homogeneous,
    axis_angle=(axis, angle, math.degrees(angle)),
    translation=translation,
)
for i, code in enumerate(["type1", "type2", "type3", "type4", "type5", "type6"]):
    if i:
        print()
    print(f"lidar_to_camera_{code}:")
    print(format_extrinsic_yaml(format_type=code, **calibration))
