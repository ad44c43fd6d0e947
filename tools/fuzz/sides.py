"""The two sides of an input, and the log each writes.

Every input runs twice: once against a fresh module object, made as the
import system makes one, and once against a fresh copy of the plain
rendering (bench/plain.py, compiled anew and run as a module of the same
name). Each side is a `Run`: it reads the same decisions from the same bytes
(reader.Bytes), so it runs the same program on equal values (values.Values)
with the same changes (changes.Changes), and writes a log: every step with
its outcome (the text returned, or the exception's type and message) and
every call of caller code the input's objects saw (their dunders,
overrides, __init__, __del__, the comparisons of colliding keys...), with
what it was given (texts.py says how). Each side gets its own copy of
NumPy's namespace; changes to the real NumPy module are undone when its run
ends.

A program is a few steps, each a call of one of the ten members (through
the class, an instance, a kept name, `__get__`, another class it is stored
on bare, or a second instance of the module; by position and keyword; with
wrong arguments too) or a change.
"""

import gc
import importlib.util
import os
import sys
import time
import types
import weakref
from pathlib import Path

import events
from changes import MISSING, Changes, copy_numpy
from members import FOUND, MEMBERS, METHODS, PARAMS, REAL_NUMPY, WITHOUT, bare
from reader import Bytes, version_of
from texts import arguments, desc, exc_text, norm, release
from values import StrSub, Values

# The plain rendering, read once; each input runs a fresh compilation of it,
# so that no specialisation or cache of its code outlives the input.
# (KESTRAVA_FUZZ_PLAIN=FILE puts another file in its place: the test that
# the harness sees a difference gives it a changed copy.)
PLAIN_PATH = Path(os.environ.get("KESTRAVA_FUZZ_PLAIN") or Path(__file__).resolve().parents[2] / "bench" / "plain.py")
PLAIN_SOURCE = PLAIN_PATH.read_text(encoding="utf-8")
SIDES = ("plain", "module")

# CPython 3.13.0 does not check the recursion limit in a call that fills in
# default arguments once the call is specialised: plain code that calls
# itself that way without end (format_list rebound to format_matrix, then
# given a one-character string, whose only row is itself) never meets
# RecursionError, and fills the memory or overflows the C stack. So the
# plain rendering's functions get a guard: entering one deeper than the
# recursion limit raises RecursionError, as the interpreter should.
MONITOR = sys.monitoring
GUARD = next((tool for tool in (3, 4) if MONITOR.get_tool(tool) is None), None)


def guard_start(code, offset):
    try:
        sys._getframe(sys.getrecursionlimit())
    except ValueError:  # the stack is not that deep
        return None
    raise RecursionError("maximum recursion depth exceeded")


if GUARD is not None:
    MONITOR.use_tool_id(GUARD, "plain rendering recursion guard")
    MONITOR.register_callback(GUARD, MONITOR.events.PY_START, guard_start)


_names = []


def fresh_module(side):
    """A new module object of the side `side`."""
    if side == "module":
        mod = importlib.util.module_from_spec(FOUND)
        FOUND.loader.exec_module(mod)
        return mod
    spec = importlib.util.spec_from_file_location(FOUND.name, PLAIN_PATH)
    mod = importlib.util.module_from_spec(spec)
    exec(guarded(compile(PLAIN_SOURCE, str(PLAIN_PATH), "exec")), vars(mod))
    return mod



def namespace_names():
    """The names of both sides' namespaces, sorted."""
    if not _names:
        names = set()
        for side in SIDES:
            names |= set(vars(fresh_module(side)))
        _names.extend(sorted(names))
    return _names


def guarded(code):
    """`code` and the code of every function in it, guarded (see GUARD)."""
    if GUARD is not None:
        MONITOR.set_local_events(GUARD, code, MONITOR.events.PY_START)
    for const in code.co_consts:
        if isinstance(const, types.CodeType):
            guarded(const)
    return code


MAX_DEPTH = 3  # nesting of calls and changes made from inside dunders
REPEATS = (1, 2, 8, 32)  # how many times a call under pending events is made


class Stop(Exception):
    """Ends an input early (its step budget is spent)."""


# What a side's log ends with when a step met the recursion limit.
RECURSION_MET = "the step met the recursion limit: the input ends here"


class RecursionStop(Stop):
    """Ends an input whose step met the recursion limit. How deep each side
    got, and so what the levels on the way logged and read from the bytes,
    differs (see ACCEPTED): the logs are compared up to that step's start."""




class Run(Values, Changes):
    """One side of one input."""

    def __init__(self, data, side="module"):
        data = bytes(data)
        self.side = side
        self.version, data = version_of(data)
        self.legacy = self.version == 1  # read as before the second side existed
        self.b = Bytes(data)
        self.log = []
        self.finalising = 0  # inside a finaliser: its lines are marked
        self.muted = False  # once a step met the recursion limit, nothing more is logged
        self.step_start = 0  # where the current step's lines begin
        self.serials = 0
        self.elapsed = 0.0
        self.touched = []  # (function, attribute, how) set (0) or deleted (1) by the input
        self.hidden_edits = set()  # names whose wrapper was replaced behind the tag, the type cache kept
        self.depth = 0
        self.budget = 40  # steps, nested ones included
        self.numpy_saved = {}
        self.saved_recursion_limit = sys.getrecursionlimit()
        self.mod = self.fresh_module()
        self.ns = vars(self.mod)
        if not self.legacy:
            self.equalise(self.ns)
        cls = self.mod.YAMLFormatter
        self._cls = weakref.ref(cls)
        # The members a caller keeps in variables, taken before any change. The
        # others (and the class itself, unless kept) live only as long as the
        # module's namespace holds them, so that a change can free them.
        keep = int.from_bytes(self.b.take(2), "little")
        self.kept = {name: getattr(cls, name) for i, name in enumerate(METHODS) if keep >> i & 1}
        if keep >> 9 & 1:
            self.kept["format_extrinsic_yaml"] = self.mod.format_extrinsic_yaml
        self.wrappers = {name: vars(cls)[name] for i, name in enumerate(METHODS) if keep >> (10 + i % 6) & 1}
        self.held = [cls] if keep >> 15 & 1 else []  # what a caller's variables hold
        self.tracked = []  # weak references to what the input made: all must die with it
        # Its own NumPy namespace, so that changes to it need no undoing.
        self.fake_np = copy_numpy(types.ModuleType)
        self.fake_np._log = self
        self.track(self.mod, cls, self.fake_np, *self.kept.values())
        del cls
        if self.b.flag():
            self.ns["np"] = self.fake_np

    @property
    def cls(self):
        """The module's own class while it lives, else whatever stands in for it."""
        cls = self._cls()
        if cls is None:
            cls = self.ns.get("YAMLFormatter")
            if not isinstance(cls, type):
                cls = self._stand_in = getattr(self, "_stand_in", None) or type("YAMLFormatter", (), {})
        return cls

    def member(self, name):
        """A member as kept by the caller, or as found now."""
        f = self.kept.get(name)
        if f is not None:
            return f
        if name == "format_extrinsic_yaml":
            return getattr(self.mod, name, None)
        w = self.wrapper(name)
        return w.__func__ if isinstance(w, staticmethod) else getattr(self.cls, name, None)

    def wrapper(self, name):
        w = self.wrappers.get(name)
        return w if w is not None else vars(self.cls).get(name)

    def equalise(self, ns):
        """Gives the namespace the names of both sides, in one order. Where a
        colliding key lands in a dict, and so which keys a lookup compares,
        depends on the names already there: the two sides' namespaces must
        be laid out alike for their comparisons to be the same."""
        names = namespace_names()
        items = [(name, ns.get(name)) for name in names]
        ns.clear()
        ns.update(items)

    def note(self, text):
        if not self.muted:
            self.log.append(("(finaliser) " if self.finalising else "") + norm(text))

    def serial(self):
        self.serials += 1
        return self.serials

    def track(self, *objects):
        for obj in objects:
            try:
                self.tracked.append(weakref.ref(obj))
            except TypeError:
                pass

    def fresh_module(self):
        """A new module object of this run's side."""
        return fresh_module(self.side)

    # -- the step loop ------------------------------------------------------

    def go(self):
        start = time.perf_counter()
        try:
            for i in range(1 + self.b.below(8)):
                self.step_start = len(self.log)
                self.note(f"step {i} at byte {self.b.pos}")
                try:
                    self.step()
                except (SystemError, Stop):
                    raise
                except RecursionError as exc:  # met in the harness's own part of the step (a change, say)
                    release(exc)
                    del exc
                    self.recursion_met()
                except Exception as exc:  # a hostile object's exception reaching the harness itself
                    release(exc)
                    self.note(f"step raised {type(exc).__name__}: {exc_text(exc)}")
                    del exc
        except RecursionStop as stop:
            release(stop)
            del self.log[self.step_start + 1:]
            self.note(RECURSION_MET)
            self.muted = True
        except Stop as stop:
            release(stop)
            self.note("budget spent")
        finally:
            self.restore()
            self.budget = 0  # a finaliser or dunder of this input that runs later changes nothing
            self.elapsed = time.perf_counter() - start
            self.note(f"end at byte {self.b.pos}")

    def spend(self):
        self.budget -= 1
        if self.budget < 0:
            raise Stop

    def step(self):
        self.spend()
        if self.b.below(3) == 0:
            self.change()
        else:
            self.call()

    def nested_change(self, gate=False):
        """One more change, made from inside a dunder, an override or an
        iterator (`gate`: one that the members' fast paths look at, most often)."""
        if self.depth >= MAX_DEPTH or self.budget <= 0:
            return
        self.depth += 1
        try:
            self.spend()
            if gate:
                self.gate_change()
            else:
                self.change()
        finally:
            self.depth -= 1

    def collision_change(self):
        """What a colliding key does when compared: most often drops a
        looked-up name and collects, freeing what only the namespace held."""
        if self.depth >= MAX_DEPTH or self.budget <= 0:
            return
        how = self.b.below(4)
        if how == 0:
            self.nested_change()
        else:
            self.ns.pop(("YAMLFormatter", "np", "YAMLFormatter")[how - 1], None)
            gc.collect()

    def iterator_change(self):
        """What a ChangingIterator's __next__ does."""
        self.nested_change(gate=True)

    def nested_call(self):
        if self.depth >= MAX_DEPTH or self.budget <= 0:
            return
        self.depth += 1
        try:
            self.spend()
            self.call()
        finally:
            self.depth -= 1

    def restore(self):
        for name, value in self.numpy_saved.items():
            if value is MISSING:
                vars(REAL_NUMPY).pop(name, None)
            else:
                vars(REAL_NUMPY)[name] = value
        self.numpy_saved.clear()
        if sys.getrecursionlimit() != self.saved_recursion_limit:
            sys.setrecursionlimit(self.saved_recursion_limit)

    # -- calls ----------------------------------------------------------------

    def callee(self, name):
        how = self.b.below(7 if self.legacy else 11)
        self.note(f"callee {name} by way {how}")
        if how >= 7:
            return self.callee_more(name, how)
        if name == "format_extrinsic_yaml":
            if how < 3:
                return self.member(name)
            if how < 5:
                return self.ns.get(name) or self.member(name)
            return getattr(self.mod, name)
        if how == 0:
            return self.member(name)
        if how == 1:
            return getattr(self.ns.get("YAMLFormatter", self.cls), name)
        if how == 2:
            return getattr(self.ns.get("YAMLFormatter", self.cls)(), name)
        if how == 3:
            return self.wrapper(name).__func__
        if how == 4:
            return getattr(self.cls, name)
        if how == 5:
            return self.member(self.b.pick(METHODS))  # a name rebound to another member
        return getattr(self.cls(), name)

    def callee_more(self, name, how):
        """A member as it binds: through __get__, stored bare on another
        class, or found in another instance of the module."""
        if how == 9:  # another module instance's member
            self.restore()  # (its annotations are made from NumPy's own names)
            other = self.fresh_module()
            self.held.append(other)
            self.track(other, other.YAMLFormatter)
            return getattr(other if name == "format_extrinsic_yaml" else other.YAMLFormatter, name)
        func = self.member(name)
        if how == 7:  # func.__get__(instance, type), func.__get__(None, type)
            cls = self.class_now()
            inst = cls() if self.b.flag() and "bind" not in WITHOUT else None
            if self.version >= 3 and self.b.flag():
                return self.get_forms(name, func, inst, cls)
            self.note(f"{name}.__get__({desc(inst)}, {desc(cls)})")
            return func.__get__(inst, cls)
        if how == 8:  # stored bare on another class, read through an instance
            holder = type("K", (), {"fv": func})
            self.track(holder)
            return holder().fv if self.b.flag() and "bind" not in WITHOUT else holder.fv
        # stored bare on this class (C.format_value = C.format_value), read through an instance
        cls = self.class_now()
        setattr(cls, name, bare(func))
        return getattr(cls if "bind" in WITHOUT else cls(), name)

    def get_forms(self, name, func, inst, cls):
        """func.__get__ in each of its argument forms, called as a method or
        through the type's slot; what it gives is the member itself or not."""
        other = None if "bind" in WITHOUT else self.b.pick((3, "s", cls, REAL_NUMPY))
        args = self.b.pick((
            (inst,), (None,), (inst, None), (None, None), (inst, cls), (None, cls), (None, type(None)),
            (other, type(other)), (other,), (), (inst, cls, None),
        ))
        self.note(f"{name}.__get__({', '.join(desc(a) for a in args)})")
        got = type(func).__get__(func, *args) if self.b.flag() else func.__get__(*args)
        self.note("gave the member itself" if got is func else f"gave {desc(got)}")
        return got

    def keyword_name(self, name):
        """A keyword equal to a parameter's name but another object: its
        text built at run time, a str subclass, or (unequal) the text with a
        character of another kind."""
        how = self.b.below(4)
        if how == 0:
            return "".join(list(name))
        if how == 1:
            return StrSub(name)
        if how == 2 and name:
            return name[:-1] + self.b.pick(("\xe9", "\u0435", "\U0001d41e"))
        return name

    def call(self):
        name = self.b.pick(MEMBERS)
        start = len(self.log)
        try:
            func = self.callee(name)
        except Stop:
            # Met deeper, in code the lookup ran (an override of __new__ making
            # a change, say): it ends the input as it would from a call.
            raise
        except RecursionError as exc:
            # Inside a finaliser, what the lookup's code logged on the way
            # goes, as a call's lines do.
            release(exc)
            del exc
            self.recursion_met(start)
            return
        except Exception as exc:
            # (the lookup may have run a member, whose arguments plain Python's
            # frames in the traceback would keep alive, and their finalisers unrun)
            release(exc)
            self.note(f"callee raised {type(exc).__name__}: {exc_text(exc)}")
            del exc
            return
        params = PARAMS[name]
        values = [self.argument(name, p) for p in params]
        shape = self.b.below(8)
        if shape == 0:  # some positional, the rest by keyword
            k = self.b.below(len(params) + 1)
            args, kwargs = values[:k], dict(zip(params[k:], values[k:]))
        elif shape == 1:  # required ones only
            k = self.b.below(len(params) + 1)
            args, kwargs = values[:k], {}
        elif shape == 2:  # too many
            args, kwargs = values + [self.value()], {}
        elif shape == 3:  # an unknown or duplicated keyword
            k = self.b.below(len(params) + 1)
            args, kwargs = values[:k], dict(zip(params[k:], values[k:]))
            kwargs[self.b.pick(params + ("valeu", "precison", "", "self"))] = self.value()
        elif shape == 4:  # all by keyword, in a shuffled order
            pairs = list(zip(params, values))
            order = sorted(range(len(pairs)), key=lambda i: self.b.byte())
            args, kwargs = [], {params[i]: values[i] for i in order}
        else:
            args, kwargs = values, {}
        if self.version >= 3 and kwargs and self.b.chance(3):
            kwargs = {self.keyword_name(k): v for k, v in kwargs.items()}
        self.note(f"call {desc(func)} shape {shape}: ({arguments(args, kwargs)})")
        if self.version >= 4 and self.b.chance(4):
            self.outcome_under_events(func, args, kwargs)
        else:
            self.outcome(func, args, kwargs)

    def outcome_under_events(self, func, args, kwargs):
        """The call made a few times over while pending events stream in
        (events.py). What each time logs is compared; a run of times that
        logged what the time before did is logged once, with its count."""
        kind = self.b.pick(tuple(events.KINDS))
        times = self.b.pick(REPEATS)
        self.note(f"under {kind}, {times} times")
        previous, alike = None, 0
        with events.stream(kind):
            for _ in range(times):
                start = len(self.log)
                self.outcome(func, args, kwargs)
                lines = self.log[start:]
                del self.log[start:]
                if lines == previous:
                    alike += 1
                    continue
                if alike:
                    self.note(f"the same {alike} more times")
                self.log.extend(lines)
                previous, alike = lines, 0
        if alike:
            self.note(f"the same {alike} more times")

    def recursion_met(self, start=None):
        """A call or lookup ended in RecursionError: the input ends (inside a
        finaliser, whose exceptions go nowhere, only the call's lines go)."""
        if not self.finalising:
            raise RecursionStop
        if start is not None:
            del self.log[start:]
        self.note("raised RecursionError (what the call logged is left out)")

    def outcome(self, func, args, kwargs):
        start = len(self.log)
        try:
            result = func(*args, **kwargs)
        except SystemError:
            raise
        except Stop:
            raise
        except RecursionError as exc:
            release(exc)
            del exc
            self.recursion_met(start)
            return
        except Exception as exc:
            release(exc)
            self.note(f"raised {type(exc).__name__}: {exc_text(exc)}")
            del exc
            return
        if isinstance(result, str):
            # Reads every character: a text built from freed memory shows here.
            result.encode("utf-8", "surrogatepass")
            hash(result)
        if type(result) is str:
            self.note(f"returned {result!r}")
        else:
            self.note(f"returned {desc(result)}")
