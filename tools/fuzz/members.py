"""What is fuzzed: the module, its members and their parameters.

The module is imported once, here, as the harness's own; each input runs on
a fresh module object made from the same spec (see sides.py).
"""

import os

import numpy as np

import Kestrava1

FOUND = Kestrava1.__spec__  # where the import system found the extension
REAL_NUMPY = np

# The class's static methods, in namespace order.
METHODS = tuple(name for name, v in vars(Kestrava1.YAMLFormatter).items() if isinstance(v, staticmethod))
MEMBERS = METHODS + ("format_extrinsic_yaml",)
# Parameter names of every member, in order; "data" parameters take any value,
# the others are options.
PARAMS = {
    "format_value": ("value", "precision", "width"),
    "format_list": ("values", "precision", "width"),
    "format_matrix": ("matrix", "precision", "width", "indent"),
    "format_rotation_matrix": ("rotation_matrix", "translation", "add_comment", "precision", "width", "indent"),
    "format_quaternion": ("quaternion", "translation", "add_comment", "precision", "width", "indent"),
    "format_standard_euler": ("euler", "translation", "add_comment", "precision", "width", "indent"),
    "format_ostrel_euler": ("euler", "translation", "add_comment", "precision", "width", "indent"),
    "format_homogeneous_matrix": ("matrix_4x4", "add_comment", "precision", "width", "indent"),
    "format_axis_angle": (
        "axis", "angle_rad", "angle_deg", "translation", "add_comment", "precision", "width", "indent"),
    "format_extrinsic_yaml": (
        "rotation_matrix", "quaternion", "standard_euler", "ostrel_euler", "homogeneous_matrix", "axis_angle",
        "translation", "format_type", "add_comment", "precision", "width", "indent"),
}

# KESTRAVA_FUZZ_WITHOUT=reinit_wrapper,... leaves out kinds of change (each
# then does nothing, so inputs still read the same), to look past a fault
# already found.
# Besides the names of changes, these leave out a kind of fault wherever it
# shows: `bind` (no member stored bare where an instance reads it, no __get__
# with an instance: each becomes its static method, or is read through the
# class), `closure_attrs` (__closure__ and __type_params__ are not touched),
# `huge_empty` (no empty array with 2**59 rows or more).
WITHOUT = set(filter(None, os.environ.get("KESTRAVA_FUZZ_WITHOUT", "").split(",")))


def bare(func):
    """A member to store bare on a class: itself, or (with `bind` left out)
    its static method."""
    return staticmethod(func) if "bind" in WITHOUT and func is not None else func
