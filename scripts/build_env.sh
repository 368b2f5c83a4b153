# Sourced by setup.sh and test.sh: the compiler names and the compiler cache, the same for
# the package build and the plain C++ builds, which compile the core with the same flags and
# so share its objects.
# The package build compiles with the compiler names Python was built with (gcc, g++); the
# C++ builds use the same names, as the cache keys on them.
export CC=${CC:-gcc} CXX=${CXX:-g++}
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
  # The cache stays where ccache keeps it by default (or the caller's CCACHE_DIR), outside
  # the clone: a fresh clone, as CI makes, reuses the objects of earlier ones.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}  # builds in different folders share objects
  # Lets the binding files that use the precompiled header be cached too.
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros}
fi
