"""Prints the YAML blocks for one camera-lidar calibration."""
import numpy as np

import Kestrava1

print(Kestrava1.YAMLFormatter.format_list(np.array([0.1, -2.5, 1e-12])))
