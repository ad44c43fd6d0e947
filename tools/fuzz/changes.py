"""The changes a caller makes to the module's world between and during calls.

`np` and `YAMLFormatter` rebound or deleted, NumPy's names rebound (on the
run's own copy of NumPy's namespace, or on NumPy itself, undone when the run
ends), `format_value` or `format_list` replaced by an override (what an
iterator's __next__ does most often, see `gate_change`), class attributes
set or deleted (static methods, plain functions,
members stored bare, abstract methods), subclasses with overrides,
`__init__`, `__getattribute__` or a finaliser, static-method wrappers
re-initialised, entries of the class's dict replaced behind its version tag,
the members' function attributes read, set and deleted, namespace keys whose
hash collides with a name the module looks up, collections, recursion
limits and re-entrant calls. Each is one entry of `CHANGES`.

`Changes` is a part of a run (sides.Run): it reads its decisions from
`self.b`, and uses the run's namespace (`ns`, `cls`, `member`, `wrapper`),
its log (`note`), its values (values.Values) and its `nested_change`,
`nested_call` and `collision_change`.
"""

import abc
import gc
import sys
import types
import typing

import numpy as np

from members import MEMBERS, METHODS, PARAMS, REAL_NUMPY, WITHOUT, bare
from texts import arguments, desc, exc_text, release
from values import ArraySub, Boom, DictSub, StrSub, TupleSub, carry_out_plan

HEAPTYPE = 1 << 9  # in a type's __flags__: made by a class statement or type(), not built in
# Names the module looks up, in its namespace, in NumPy's and in the class.
LOOKED_UP = ("np", "YAMLFormatter", "ndarray", "integer", "floating", "tolist", "Any", "Union", "Tuple") + MEMBERS
NUMPY_TYPES = ("ndarray", "integer", "floating")
MISSING = object()  # (a name NumPy did not have, in `numpy_saved`)


def copy_numpy(kind):
    """A module of type `kind` holding NumPy's names."""
    m = kind("numpy")
    vars(m).update(vars(REAL_NUMPY))
    return m


class Colliding:
    """A namespace key whose hash equals that of a name the module looks up,
    and whose comparison makes one more change (and may claim equality)."""

    def __init__(self, run, target, answer):
        self.run = run
        self.target = target
        self.answer = answer
        self.fired = True  # armed once it is in place: inserting it compares too

    def __hash__(self):
        return hash(self.target)

    def __eq__(self, other):
        self.run.note(f"Colliding({self.target!r}).__eq__({desc(other)})")
        if not self.fired:
            self.fired = True
            self.run.collision_change()
        if self.answer == 2:
            raise Boom("eq")
        return bool(self.answer) and other == self.target

    def __repr__(self):
        return f"Colliding({self.target!r})"


class CollidingStr(str):
    def __hash__(self):
        return str.__hash__(self)

    def __eq__(self, other):
        log = self.__dict__.get("log")
        if log is not None:
            log.note(f"CollidingStr({str.__str__(self)!r}).__eq__({desc(other)})")
        run = self.__dict__.pop("run", None)
        if run is not None:
            run.collision_change()
        return str.__eq__(self, other)


class HostileModule(types.ModuleType):
    """A module type whose attribute reads make one more change."""

    def __getattribute__(self, name):
        d = types.ModuleType.__getattribute__(self, "__dict__")
        log = d.get("_log")
        if log is not None:
            log.note(f"np.__getattribute__({name!r})")
        run = d.pop("_run", None)
        if run is not None:
            run.nested_change()
        return types.ModuleType.__getattribute__(self, name)


class CheckingMeta(type):
    """A metaclass whose isinstance test makes one more change."""

    def __instancecheck__(cls, obj):
        log = cls.__dict__.get("_log")
        if log is not None:
            log.note(f"Checked.__instancecheck__({desc(obj)})")
        run = cls.__dict__.get("_run")
        if run is not None:
            type.__delattr__(cls, "_run")
            run.nested_change()
        return cls.__dict__.get("_answer", False)

    def __subclasscheck__(cls, sub):
        log = cls.__dict__.get("_log")
        if log is not None:
            log.note(f"Checked.__subclasscheck__({desc(sub)})")
        return cls.__dict__.get("_answer", False)



class OwnBinding(staticmethod):
    """A static-method subclass with a binding of its own: the class's
    attribute is whatever its __get__ gives, not the function it wraps."""

    def __get__(self, obj, cls=None):
        if carry_out_plan(self, f"OwnBinding.__get__({desc(obj)}, {desc(cls)})", "__get__") == 3:
            return self.__dict__["_instead"]
        return staticmethod.__get__(self, obj, cls)


class PlainStatic(staticmethod):
    """A static-method subclass with nothing of its own."""


class Cycle:
    """Refers to a member: set as (or in) one of the member's attributes, it
    makes a reference cycle that only a collection frees."""

    def __init__(self, func):
        self.func = func


class Changes:
    """The changes, each read from the bytes."""

    def change(self):
        self.make(CHANGES[self.b.below(CHANGE_COUNTS.get(self.version, len(CHANGES)))])

    def make(self, name):
        self.note(f"change {name}")
        if name not in WITHOUT:
            getattr(self, name)()

    def gate_change(self):
        """A change made from an iterator's __next__: most often one that the
        members' fast paths look at, else any."""
        if self.b.chance(4):
            self.change()
        else:
            self.make(self.b.pick(GATE_CHANGES))

    def class_now(self):
        c = self.ns.get("YAMLFormatter")
        return c if isinstance(c, type) and self.b.flag() else self.cls

    def change_np(self):
        how = self.b.below(10)
        if how == 0:
            self.ns.pop("np", None)
        elif how == 1:
            self.ns["np"] = REAL_NUMPY
        elif how == 2:
            self.ns["np"] = self.fake_np
        elif how == 3:
            m = copy_numpy(HostileModule)
            vars(m)["_log"] = self  # (first: once _run is in, reading vars(m) makes the change)
            vars(m)["_run"] = self
            self.ns["np"] = m
        elif how == 4:
            self.ns["np"] = self.b.pick((None, 0, "numpy", types.SimpleNamespace(ndarray=list)))
        elif how == 5:  # NumPy's module, now of another module type
            self.fake_np.__class__ = HostileModule
            vars(self.fake_np)["_run"] = self
            self.ns["np"] = self.fake_np
        else:
            self.change_numpy_names(self.fake_np if how < 9 else REAL_NUMPY)

    def change_numpy_names(self, target):
        name = self.b.pick(NUMPY_TYPES + ("bool_", "float64"))
        ns = vars(target)
        if target is REAL_NUMPY and name not in self.numpy_saved:
            self.numpy_saved[name] = ns.get(name, MISSING)
        how = self.b.below(6)
        if how == 0:
            ns.pop(name, None)
        elif how == 1:
            ns[name] = self.b.pick((list, tuple, float, int, object, str, None, ArraySub))
        elif how == 2:
            meta = CheckingMeta("Checked", (), {"_answer": self.b.flag()})
            type.__setattr__(meta, "_run", self)
            type.__setattr__(meta, "_log", self)
            ns[name] = meta
        elif how == 3:
            ns[name] = self.b.pick((np.ndarray, np.integer, np.floating, np.generic, np.number))
        elif how == 4:
            ns[name] = (list, np.ndarray)
        else:
            ns[name] = getattr(REAL_NUMPY, name)

    def change_class_name(self):
        how = self.b.below(9)
        if how == 0:
            self.ns.pop("YAMLFormatter", None)
        elif how == 8:  # dropped, and freed now if nothing else holds it
            self.ns.pop("YAMLFormatter", None)
            gc.collect()
        elif how == 1:
            self.ns["YAMLFormatter"] = self.cls
        elif how in (2, 3):
            self.ns["YAMLFormatter"] = self.subclass()
        elif how == 4:
            self.ns["YAMLFormatter"] = self.b.pick((None, 0, "YAMLFormatter", object, types.SimpleNamespace()))
        elif how == 5:
            self.ns["YAMLFormatter"] = self.cls()
        elif how == 6:  # another module's class, whose members have another namespace
            self.restore()  # (its annotations are made from NumPy's own names)
            other = self.fresh_module()
            self.held.append(other)
            self.track(other, other.YAMLFormatter)
            self.ns["YAMLFormatter"] = other.YAMLFormatter
        else:
            self.ns["YAMLFormatter"] = self.fresh_module  # a callable, not a class

    def override(self, name):
        base = self.cls
        how = self.b.below(6 if self.legacy else 8 if self.version == 2 else 10)
        run = self

        def seen(kind, a, k):
            run.note(f"override {name} ({kind}) called: ({arguments(a, k)})")

        if how == 0:
            def passing(*a, **k):
                seen("passes on", a, k)
                return getattr(base, name)(*a, **k)
            return staticmethod(passing)
        if how == 1:
            def changing(*a, **k):
                seen("changes", a, k)
                run.nested_change()
                return getattr(base, name)(*a, **k)
            return staticmethod(changing)
        if how == 2:
            def wrong(*a, **k):
                seen("wrong result", a, k)
                return self.b.pick(("X", "  y  ", 3, None, b"z", CollidingStr("w")))
            return staticmethod(wrong)
        if how == 3:
            def raising(*a, **k):
                seen("raises", a, k)
                raise Boom(name)
            return staticmethod(raising)
        if how == 4:
            def cm(cls, *a, **k):
                seen("class method", a, k)
                return "c"
            return classmethod(cm)
        if how == 6:  # a plain function, which binds to an instance
            def method(*a, **k):
                seen("plain function", a, k)
                return getattr(base, name)(*a[1:], **k)
            return method
        if how == 7:  # abstract, for an abstract class
            @abc.abstractmethod
            def abstract(*a, **k):
                seen("abstract", a, k)
                return "a"
            return abstract
        if how in (8, 9):
            return self.static_subclass_of(name, how == 8)
        return bare(self.member(self.b.pick(METHODS)))

    def static_subclass_of(self, name, own):
        """A member wrapped in a static-method subclass: with a binding of
        its own (`own`), or with nothing of its own."""
        if not own:
            return PlainStatic(self.member(self.b.pick(METHODS)))
        base = self.cls
        run = self

        def passing_on(*a, **k):
            run.note(f"override {name} (own binding, passes on) called: ({arguments(a, k)})")
            return getattr(base, name)(*a, **k)

        def instead(*a, **k):
            run.note(f"override {name} (own binding, bound instead) called: ({arguments(a, k)})")
            return "o"
        wrapper = OwnBinding(passing_on if self.b.flag() else self.member(self.b.pick(METHODS)))
        wrapper.__dict__.update(_run=self, _plan=self.b.below(4), _instead=instead)
        return wrapper

    def static_subclass(self):
        """A member of the class (or of what is bound as it) replaced by a
        static-method subclass."""
        # (mostly the names the members themselves look up on the class)
        name = self.b.pick(METHODS if self.b.chance(3) else ("format_value", "format_list", "format_matrix"))
        cls = self.class_now()
        wrapper = self.static_subclass_of(name, self.b.below(3) != 0)
        try:
            setattr(cls, name, wrapper)
        except (AttributeError, TypeError):
            pass

    def subclass(self):
        ns = {}
        for _ in range(self.b.below(4)):
            name = self.b.pick(METHODS)
            ns[name] = self.override(name)
        if self.b.chance(4):
            def init(inner_self, *a):
                self.note(f"Sub.__init__({arguments(a, {})})")
                self.nested_change()
            ns["__init__"] = init
        if self.b.chance(5):
            def getattribute(s, n):
                self.note(f"Sub.__getattribute__({n!r})")
                return object.__getattribute__(s, n)
            ns["__getattribute__"] = getattribute
        meta = type
        if not self.legacy:
            extra = self.b.below(4)
            if extra & 1:  # a finaliser, which may make one more change
                changes = self.b.flag()

                def finaliser(inner_self):
                    self.finalising += 1
                    try:
                        self.note("Sub.__del__")
                        start = len(self.log)
                        if changes:
                            self.nested_change()
                    except RecursionError as exc:
                        # Where a finaliser runs decides how deep its change
                        # gets (see ACCEPTED, recursion-depth): what it
                        # logged on the way is left out.
                        release(exc)
                        del exc
                        self.recursion_met(start)
                    finally:
                        self.finalising -= 1
                ns["__del__"] = finaliser
            if extra & 2:  # an abstract class: instances cannot be made while it has abstract methods
                meta = abc.ABCMeta
                if self.b.flag():
                    ns["extra"] = abc.abstractmethod(lambda s: None)
        sub = meta("Sub", (self.cls,), ns)
        self.track(sub)
        return sub

    def change_class_attr(self):
        cls = self.class_now()
        name = self.b.pick(METHODS + ("__init__", "__new__", "__getattr__", "__class_getitem__"))
        how = self.b.below(5)
        try:
            if how == 0:
                delattr(cls, name)
            elif how == 1:
                setattr(cls, name, self.override(name))
            elif how == 2:
                setattr(cls, name, self.b.pick((None, 0, property(lambda s: "p"), bare(self.member(self.b.pick(MEMBERS))))))
            elif how == 3:
                setattr(cls, name, self.wrapper(self.b.pick(METHODS)))
            else:  # C.format_value = C.format_value stores the member bare
                got = getattr(self.cls, name, None)
                setattr(cls, name, bare(got) if name in METHODS else got)
        except (AttributeError, TypeError):
            pass

    def reinit_wrapper(self):
        """vars(YAMLFormatter)[name].__init__(...) on a static-method wrapper."""
        name = self.b.pick(METHODS)
        wrapper = self.wrapper(name) if self.b.below(3) else vars(self.class_now()).get(name)
        if not isinstance(wrapper, (staticmethod, classmethod)):
            return
        how = self.b.below(4)
        if name in self.hidden_edits:
            # Plain Python may still read the old wrapper (its type cache and
            # specialised code), the module reads the dict's: only while the
            # two behave alike can the sides be compared.
            return
        if how == 0:
            new = lambda *a, **k: "X"  # noqa: E731
        elif how == 1:
            new = self.member(self.b.pick(MEMBERS))
        elif how == 2:
            def new(*a, **k):
                self.nested_change()
                return "r"
        else:
            new = self.trap(object)
        try:
            wrapper.__init__(new)
        except TypeError:
            pass

    def change_defaults(self):
        func = self.member(self.b.pick(MEMBERS))
        how = self.b.below(4)
        try:
            if how == 0:
                func.__defaults__ = tuple(self.option() for _ in range(self.b.below(14)))
            elif how == 1:
                func.__defaults__ = None
            elif how == 2:
                func.__kwdefaults__ = {self.b.pick(PARAMS["format_extrinsic_yaml"]): self.option()}
            else:
                setattr(func, self.b.pick(("__name__", "__qualname__", "__doc__", "__annotations__", "x")),
                        self.b.pick(("n", None, {}, 3)))
        except (TypeError, AttributeError):
            pass

    def colliding_key(self):
        target = self.b.pick(LOOKED_UP) if self.b.flag() else self.b.pick(("np", "YAMLFormatter"))
        where = self.b.below(4)
        key = Colliding(self, target, self.b.below(3))
        self.track(key)
        value = self.b.pick((None, 0, self.cls, REAL_NUMPY, self.fake_np))
        ns = vars(self.fake_np) if where == 2 else self.ns
        if where == 3:
            key = CollidingStr(target)
            key.log = self
        # Inserted ahead of the name itself on its probe sequence when the name
        # is taken out and put back after it, so that looking it up meets it first.
        ahead = self.b.flag() and target in ns
        old = ns.pop(target) if ahead else None
        ns[key] = value
        if ahead:
            ns[target] = old
        if where == 3:
            key.run = self
        else:
            key.fired = False

    def collect(self):
        gc.collect()

    def reentrant(self):
        self.nested_call()

    def recursion_limit(self):
        if self.legacy:  # as it was then: the name was shadowed by an int
            raise TypeError("'int' object is not callable")
        sys.setrecursionlimit(self.b.pick((400, 600, 1000, 2000, 3000, 5000)))

    def reset_names(self):
        self.ns["np"] = REAL_NUMPY
        self.ns["YAMLFormatter"] = self.cls

    # -- changes that came with the second side --------------------------------

    def bare_member(self):
        """A member stored bare (not as a static method) on the class, on a
        subclass or on another class bound as YAMLFormatter: read through an
        instance, a function binds to it."""
        name = self.b.pick(METHODS)
        func = self.member(self.b.pick(MEMBERS))
        how = self.b.below(3)
        func = bare(func)
        if how == 0:  # C.format_value = C.format_value
            setattr(self.class_now(), name, func)
        else:
            base = (self.cls,) if how == 1 else ()
            holder = type("K", base, {name: func})
            self.track(holder)
            self.ns["YAMLFormatter"] = holder

    FUNCTION_ATTRS = ("__name__", "__qualname__", "__doc__", "__module__", "__defaults__", "__kwdefaults__",
                      "__annotations__", "__dict__", "__type_params__", "x", "__closure__", "__wrapped__")
    # (and, in the widened grammar, these: only set and deleted, or read once set)
    MORE_ATTRS = ("__signature__", "__signature__", "__builtins__", "__globals__")

    def attr_value(self, func, attr):
        """A value to set a member's attribute to: of the right type or not,
        of a subclass of it, or one that refers back to the member."""
        pool = {
            "__defaults__": (None, (), (3,), (1, 2, 3, 4), [3], "d"),
            "__kwdefaults__": (None, {}, {"precision": 2}, {"width": 3, "x": 1}, [1], {1: 2}),
            "__annotations__": (None, {}, {"value": int}, [1], {"return": str}),
            "__dict__": (None, {}, {"a": 1}, [], {"__name__": "n"}),
            "__type_params__": (None, (), (typing.TypeVar("T"),), [1], (1,)),
        }.get(attr, ("n", "Q.r", "", None, 3, b"b", CollidingStr("format_value")))
        if self.version < 3 or self.b.flag():
            return self.b.pick(pool)
        tuples, dicts = {"__defaults__": (3,), "__type_params__": (typing.TypeVar("T"),)}, {
            "__kwdefaults__": "precision", "__annotations__": "value", "__dict__": "a"}
        cycle = self.b.flag()
        item = Cycle(func) if cycle else None
        if cycle:
            self.track(item)
        if attr in tuples:
            return self.b.pick((TupleSub(), TupleSub(tuples[attr]))) if not cycle else self.b.pick(
                ((item,), TupleSub((item,))))
        if attr in dicts:
            return self.b.pick((DictSub(), DictSub({dicts[attr]: 2}))) if not cycle else self.b.pick(
                ({dicts[attr]: item}, DictSub({dicts[attr]: item})))
        return item if cycle else self.b.pick((StrSub("n"), StrSub("format_value"), "n\u0100", "\U0001f600n"))

    def readable(self, func, attr):
        """Whether the two sides read the same from a member's attribute:
        __doc__ and __annotations__ once the input has set or deleted them,
        __signature__ while what the input set there is in place (a plain
        function has none, the module's member makes one)."""
        if attr in ("__doc__", "__annotations__"):
            return any(f is func and a == attr for f, a, _ in self.touched)
        if attr == "__signature__":
            for f, a, how in reversed(self.touched):
                if f is func and a in ("__signature__", "__dict__"):
                    return a == "__signature__" and how == 0
            return False
        return attr not in ("__builtins__", "__globals__")

    def function_attr(self):
        """A member's function attribute read, set or deleted."""
        func = self.member(self.b.pick(MEMBERS))
        attr = self.b.pick(self.FUNCTION_ATTRS + (self.MORE_ATTRS if self.version >= 3 else ()))
        how = self.b.below(3)
        if attr in ("__closure__", "__type_params__") and "closure_attrs" in WITHOUT:
            attr = "x"
        if how == 0:
            value = self.attr_value(func, attr)
            what = f"set {attr} = {desc(value)}"
            act = lambda: setattr(func, attr, value)  # noqa: E731
        elif how == 1:
            what = f"del {attr}"
            act = lambda: delattr(func, attr)  # noqa: E731
        else:
            what = f"read {attr}"
            if not self.readable(func, attr):  # the two sides' texts differ here (see ACCEPTED)
                return
            act = lambda: desc(getattr(func, attr))  # noqa: E731
        try:
            got = act()
        except Exception as exc:
            self.note(f"{desc(func)} {what}: raised {type(exc).__name__}: {exc_text(exc)}")
        else:
            if how < 2:  # (a refused change leaves the attribute as the two sides differ in it)
                self.touched.append((func, attr, how))
            self.note(f"{desc(func)} {what}: {got if how == 2 else 'done'}")

    def edit_behind_tag(self):
        """An entry of the class's dict replaced or deleted through the dict
        itself, which does not tell the type (its version tag stays). The
        type cache is then cleared, or, when it is not, the old value is
        kept alive and the new one behaves as it did: plain Python itself
        goes on reading the old value then, and uses it freed if it is."""
        if self.b.flag():  # a call first, which may leave the member's lookups remembered
            self.nested_call()
        cls = self.class_now()
        if not cls.__flags__ & HEAPTYPE:  # a built-in type (YAMLFormatter bound to object): its dict outlives the input
            cls = self.cls
        # (mostly the names the members themselves look up on the class)
        name = self.b.pick(("format_value", "format_list", "format_matrix") + METHODS)
        d = gc.get_referents(cls.__dict__)[0]
        old = d.get(name)
        how = self.b.below(4)
        clear = self.b.below(3) != 0
        if not cls.__flags__ & HEAPTYPE:
            # Once the module's class is gone, what stands in for it is the
            # type bound as YAMLFormatter, a built-in one too: an edit of that
            # dict would outlive the input, keep everything it reaches alive
            # and change every later input.
            return
        if old is not None and not isinstance(old, staticmethod):
            # A function or a plain value there (stored bare by an earlier
            # change) is what a load of the attribute from the class in plain
            # Python's specialised code keeps, by the type's version tag,
            # whatever the type cache holds: such a load would go on giving
            # the old value after the edit while others give the new one. A
            # static method is never kept that way.
            clear = False
        if not clear:
            self.hidden_edits.add(name)
            self.held.append(old)
            if isinstance(old, staticmethod):
                # A wrapper of the same type sharing the old one's dict (its
                # plan, its log): one with a binding of its own behaves as the
                # old one only then.
                new = type(old)(old.__func__)
                new.__dict__ = old.__dict__
                d[name] = new
            return
        if how == 0:
            run = self

            def edited(*a, **k):
                run.note(f"edited {name} called: ({arguments(a, k)})")
                return "e"
            d[name] = staticmethod(edited)
        elif how == 1:
            d[name] = staticmethod(self.member(self.b.pick(MEMBERS)))
        elif how == 2:
            d[name] = bare(self.member(self.b.pick(MEMBERS)))  # bare: binds to an instance
        else:
            d.pop(name, None)
        del old
        sys._clear_type_cache()

    def replace_member(self):
        """format_value or format_list (what a member's items and rows go
        through) replaced on the class, or on what is bound as it."""
        name = self.b.pick(("format_value", "format_value", "format_list"))
        try:
            setattr(self.class_now(), name, self.override(name))
        except (AttributeError, TypeError):
            pass

    def init_only_subclass(self):
        """YAMLFormatter bound to a subclass whose only thing of its own is an
        __init__ (no override, finaliser or lookup of its own, so that an
        instance is otherwise made and read as one of the class is): it logs,
        and may make one more change. format_extrinsic_yaml makes its
        formatter first of all, and so runs it once per call."""
        changes = self.b.flag()
        run = self

        def init(inner_self, *a):
            run.note(f"Sub.__init__({arguments(a, {})})")
            if changes:
                run.nested_change()
        sub = type("Sub", (self.cls,), {"__init__": init})
        self.track(sub)
        self.ns["YAMLFormatter"] = sub

    def change_bases(self):
        sub = self.ns.get("YAMLFormatter")
        if isinstance(sub, type) and sub is not self.cls:
            try:
                sub.__bases__ = (self.b.pick((object, self.cls)),)
            except TypeError:
                pass


CHANGES = (
    "change_np", "change_np", "change_class_name", "change_class_name", "change_class_attr", "change_class_attr",
    "reinit_wrapper", "reinit_wrapper", "change_defaults", "colliding_key", "colliding_key", "collect",
    "reentrant", "recursion_limit", "reset_names", "change_bases",
    # (inputs read as before the second side existed choose among the first 16 only)
    "bare_member", "function_attr", "function_attr", "edit_behind_tag", "edit_behind_tag",
    # (and those read before the grammar was widened among the first 21)
    "static_subclass", "static_subclass", "static_subclass", "function_attr", "function_attr",
    # (and those read before pending events and iterators that make changes among the first 26)
    "replace_member", "init_only_subclass",
)
CHANGE_COUNTS = {1: 16, 2: 21, 3: 26}
# What an iterator's __next__ does most often (Changes.gate_change).
GATE_CHANGES = ("replace_member", "replace_member", "change_np", "change_class_name", "static_subclass")
