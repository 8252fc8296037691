"""Publishes the compiled extension's names as the package's own.

Functions compiled with pybind11 cannot be pickled (their ``__self__`` is a capsule), and a function or
class is pickled by reference to its ``__module__`` and ``__qualname__``. So every public function of
the extension, and every static and ordinary method of its classes, is published as a thin Python
function of the same name that calls it; classes are renamed into the package; value classes without a
pickle protocol of their own get one that rebuilds them from their writable attributes. The wrappers
also turn pybind11's several-line "incompatible function arguments" error into one line.
"""
import inspect
import re

PACKAGE = "tovcommon"
_EXTENSION_PREFIX = re.compile(r"\btovcommon\._tovcommon\.")


def _type_names(args, kwargs):
    given = [type(value).__name__ for value in args]
    given += [f"{name}={type(value).__name__}" for name, value in kwargs.items()]
    return ", ".join(given)


def _accepted(message):
    """The accepted signatures listed in pybind11's message, one per overload."""
    signatures = re.findall(r"^\s+\d+\. (.*)$", message, re.M)
    return " or ".join(_EXTENSION_PREFIX.sub(PACKAGE + ".", signature) for signature in signatures)


def _is_mismatch(error):
    text = str(error)
    return "incompatible function arguments" in text or "incompatible constructor arguments" in text


def _mismatch(qualname, args, kwargs, error):
    return TypeError(f"{qualname}(): arguments ({_type_names(args, kwargs)}) do not match "
                     f"{_accepted(str(error))}")


def _clean_doc(doc):
    return _EXTENSION_PREFIX.sub(PACKAGE + ".", doc) if doc else doc


def _function(compiled, name, qualname, method=False):
    """A Python function calling compiled, pickled by reference as tovcommon.<qualname>."""
    if method:
        def wrapper(self, *args, **kwargs):
            try:
                return compiled(self, *args, **kwargs)
            except TypeError as error:
                if _is_mismatch(error):
                    raise _mismatch(qualname, args, kwargs, error) from None
                raise
    else:
        def wrapper(*args, **kwargs):
            try:
                return compiled(*args, **kwargs)
            except TypeError as error:
                if _is_mismatch(error):
                    raise _mismatch(qualname, args, kwargs, error) from None
                raise
    wrapper.__name__ = name
    wrapper.__qualname__ = qualname
    wrapper.__module__ = PACKAGE
    wrapper.__doc__ = _clean_doc(compiled.__doc__)
    wrapper.__wrapped__ = compiled
    return wrapper


def _attribute_setter(compiled, qualname):
    """A property setter calling the compiled one, with pybind11's mismatch error on one line."""
    def setter(self, value):
        try:
            compiled(self, value)
        except TypeError as error:
            if _is_mismatch(error):
                raise TypeError(f"{qualname}: cannot be set to {type(value).__name__}; "
                                f"expects {_accepted(str(error))}") from None
            raise
    setter.__qualname__ = qualname
    return setter


def _writable_attributes(cls):
    names = []
    for klass in reversed(cls.__mro__):
        for name, value in vars(klass).items():
            if isinstance(value, property) and value.fset is not None and name not in names:
                names.append(name)
    return names


def _rebuild(cls, state):
    """Unpickles a value object: a default one with the pickled attributes assigned."""
    value = cls()
    for name, attribute in state.items():
        setattr(value, name, attribute)
    return value


def _rebuild_mapping(cls, items):
    """Unpickles one of the extension's mapping classes (SensorMap, BaselineMap)."""
    mapping = cls()
    for key, item in items:
        mapping[key] = item
    return mapping


def _reduce_value(self):
    cls = type(self)
    names = _writable_attributes(cls)
    if not names:
        raise TypeError(f"cannot pickle {PACKAGE}.{cls.__qualname__}: it holds a resource, not a value")
    return _rebuild, (cls, {name: getattr(self, name) for name in names})


def _reduce_mapping(self):
    return _rebuild_mapping, (type(self), list(self.items()))


def _is_compiled_class(value):
    return isinstance(value, type) and type(value).__name__ == "pybind11_type"


def _publish_class(cls, name):
    cls.__module__ = PACKAGE
    cls.__qualname__ = name
    if cls.__doc__:
        cls.__doc__ = _clean_doc(cls.__doc__)
    for member, value in list(vars(cls).items()):
        qualname = f"{name}.{member}"
        if isinstance(value, staticmethod):
            setattr(cls, member, staticmethod(_function(value.__func__, member, qualname)))
        elif type(value).__name__ == "instancemethod" and (member == "__init__" or not member.startswith("_")):
            setattr(cls, member, _function(value.__func__, member, qualname, method=True))
        elif type(value) is property and type(value.fset).__name__ == "instancemethod":
            setter = _attribute_setter(value.fset.__func__, qualname)
            setattr(cls, member, property(value.fget, setter, None, value.__doc__))
    if "__getstate__" in vars(cls) or "__reduce__" in vars(cls):
        return
    if all(hasattr(cls, method) for method in ("items", "keys", "__setitem__")):
        cls.__reduce__ = _reduce_mapping
    else:
        cls.__reduce__ = _reduce_value


def adopt(value):
    """Names a class or function of the package's Python modules (and a class's methods) as the
    package's own, so that it pickles as tovcommon.<name>."""
    value.__module__ = PACKAGE
    if isinstance(value, type):
        for member in vars(value).values():
            function = member.__func__ if isinstance(member, (staticmethod, classmethod)) else member
            if inspect.isfunction(function):
                function.__module__ = PACKAGE
    return value


def publish(extension, namespace):
    """Puts every public name of extension into namespace (the package's globals); returns the names."""
    names = []
    for name, value in vars(extension).items():
        if name.startswith("_") or not name.isidentifier():
            continue
        if type(value).__name__ == "builtin_function_or_method":
            value = _function(value, name, name)
        elif _is_compiled_class(value):
            _publish_class(value, name)
        namespace[name] = value
        names.append(name)
    return names
