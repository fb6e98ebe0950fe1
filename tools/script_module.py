"""Loads one of the project's scripts as a module: their file names carry
hyphens, so `import` cannot name them."""
import sys
import types


def load(path, name):
    module = types.ModuleType(name)
    module.__file__ = path
    sys.modules[name] = module
    with open(path, encoding="utf-8") as source:
        exec(compile(source.read(), path, "exec"), module.__dict__)
    return module
