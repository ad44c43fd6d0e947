"""Prints one camera-lidar calibration in all six representations."""
import math

import numpy as np

from Kestrava1 import format_extrinsic_yaml

# Lidar frame to camera frame: yaw 90 degrees, then the lidar sits 0.12 m
# forward, 0.03 m left and 0.25 m below the camera.
yaw = math.radians(90.0)
rotation = np.array([
    [math.cos(yaw), -math.sin(yaw), 0.0],
    [math.sin(yaw), math.cos(yaw), 0.0],
    [0.0, 0.0, 1.0],
])
translation = np.array([0.12, 0.03, -0.25])
homogeneous = np.eye(4)
homogeneous[:3, :3] = rotation
homogeneous[:3, 3] = translation
quaternion = np.array([0.0, 0.0, math.sin(yaw / 2), math.cos(yaw / 2)])
euler_deg = np.array([0.0, 0.0, 90.0])
axis_angle = (np.array([0.0, 0.0, 1.0]), yaw, 90.0)

blocks = [
    dict(format_type="type1", rotation_matrix=rotation, translation=translation),
    dict(format_type="type2", quaternion=quaternion, translation=translation),
    dict(format_type="type3", standard_euler=euler_deg, translation=translation),
    dict(format_type="type4", ostrel_euler=euler_deg, translation=translation),
    dict(format_type="type5", homogeneous_matrix=homogeneous),
    dict(format_type="type6", axis_angle=axis_angle, translation=translation),
]
for i, arguments in enumerate(blocks):
    name = f"lidar_to_camera_{arguments['format_type']}"
    print(f"{name}:")
    print(format_extrinsic_yaml(**arguments))
    if i + 1 < len(blocks):
        print()
