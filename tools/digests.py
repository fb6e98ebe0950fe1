"""What a cached result is a function of, as digests: a file's bytes, a
program (the file its name finds, its bytes and its --version) and the
sources a tool of tools/ runs. The caches of the firmware tests' flash
images, of the compressed-size figure and of clang-tidy's results key on
them."""
import ast
import functools
import hashlib
import importlib.util
import os
import shutil
import subprocess

from tools import ROOT


def file_digest(path, digest=None):
    """The file's bytes added to digest (a new SHA-256 if none)."""
    digest = digest or hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest


@functools.lru_cache(maxsize=None)
def program_identity(program):
    """A program as text: the file the name finds, its bytes' digest and
    what its --version says (a wrapper script's exec target is its
    package's)."""
    path = shutil.which(program)
    if path is None:
        return program
    version = subprocess.run([path, "--version"], capture_output=True, text=True).stdout
    return "%s %s %s" % (os.path.realpath(path), file_digest(path).hexdigest(), version.strip())


def module_sources(module):
    """The files a tool of tools/ runs: its own, the package's and those of
    every module of tools/ it imports, and of the modules they import, and
    pefile's (outside the tree: it reads the PE images)."""
    def path_of(name):
        base = os.path.join(ROOT, *name.split("."))
        for path in (base + ".py", os.path.join(base, "__init__.py")):
            if os.path.exists(path):
                return path
        return None

    sources, todo = set(), [module, "tools"]
    while todo:
        name = todo.pop()
        path = path_of(name)
        if path is None or path in sources:
            continue
        sources.add(path)
        # Each package above a module runs first.
        todo += [name.rpartition(".")[0]] if "." in name else []
        for node in ast.walk(ast.parse(open(path).read(), path)):
            if isinstance(node, ast.Import):
                todo += [alias.name for alias in node.names if alias.name.startswith("tools.")]
            elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module and (
                    node.module == "tools" or node.module.startswith("tools.")):
                # from tools import fwformat: a module, or a name of the package.
                todo += [node.module] + [node.module + "." + alias.name for alias in node.names]
    pefile = importlib.util.find_spec("pefile")
    return sorted(sources) + ([pefile.origin] if pefile and pefile.origin else [])
