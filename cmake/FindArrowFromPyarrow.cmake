# Finds Arrow C++ and Parquet C++ in the pyarrow wheel of the Python
# interpreter: the wheel carries libarrow, libparquet and their headers, so
# the build links the very libraries the Python package loads at run time.
#
# Sets ArrowFromPyarrow_FOUND and defines the imported target
# Halvex::ArrowParquet (headers, libarrow and libparquet). Binaries in the
# build tree find the libraries through CMake's build rpath; an installed
# module finds them through its own install rpath (see CMakeLists.txt).
#
# Unless Python_EXECUTABLE names one, the interpreter is that of the
# environment scripts/install-deps.sh installs pyarrow into: the active
# virtual environment's (FindPython looks there first), else that of .venv in
# the source tree when there is one.
if(NOT Python_EXECUTABLE)
  if(NOT DEFINED ENV{VIRTUAL_ENV} AND EXISTS "${PROJECT_SOURCE_DIR}/.venv/bin/python")
    set(Python_EXECUTABLE "${PROJECT_SOURCE_DIR}/.venv/bin/python")
  endif()
  find_package(Python 3.10 COMPONENTS Interpreter REQUIRED)
endif()

execute_process(
  COMMAND "${Python_EXECUTABLE}" -c
          "import pyarrow as pa; pa.create_library_symlinks(); print(pa.__version__); print(pa.get_include()); print(pa.get_library_dirs()[0])"
  RESULT_VARIABLE _hx_pyarrow_rc
  OUTPUT_VARIABLE _hx_pyarrow_out
  ERROR_VARIABLE _hx_pyarrow_err
  OUTPUT_STRIP_TRAILING_WHITESPACE)

if(NOT _hx_pyarrow_rc EQUAL 0)
  set(ArrowFromPyarrow_FOUND FALSE)
  if(ArrowFromPyarrow_FIND_REQUIRED)
    message(FATAL_ERROR "pyarrow not importable by ${Python_EXECUTABLE} "
                        "(scripts/install-deps.sh installs it into the active virtual environment, "
                        "else .venv in the clone: build with that environment's python): ${_hx_pyarrow_err}")
  endif()
  return()
endif()

string(REPLACE "\n" ";" _hx_pyarrow_lines "${_hx_pyarrow_out}")
list(GET _hx_pyarrow_lines 0 ArrowFromPyarrow_VERSION)
list(GET _hx_pyarrow_lines 1 ArrowFromPyarrow_INCLUDE_DIR)
list(GET _hx_pyarrow_lines 2 ArrowFromPyarrow_LIBRARY_DIR)

find_library(ArrowFromPyarrow_ARROW_LIBRARY NAMES arrow PATHS "${ArrowFromPyarrow_LIBRARY_DIR}" NO_DEFAULT_PATH)
find_library(ArrowFromPyarrow_PARQUET_LIBRARY NAMES parquet PATHS "${ArrowFromPyarrow_LIBRARY_DIR}" NO_DEFAULT_PATH)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(ArrowFromPyarrow
  REQUIRED_VARS ArrowFromPyarrow_ARROW_LIBRARY ArrowFromPyarrow_PARQUET_LIBRARY ArrowFromPyarrow_INCLUDE_DIR
  VERSION_VAR ArrowFromPyarrow_VERSION)

if(ArrowFromPyarrow_FOUND AND NOT TARGET Halvex::ArrowParquet)
  add_library(Halvex::ArrowParquet INTERFACE IMPORTED)
  # SYSTEM: warnings inside Arrow's headers are not ours to fix.
  set_target_properties(Halvex::ArrowParquet PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${ArrowFromPyarrow_INCLUDE_DIR}"
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${ArrowFromPyarrow_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${ArrowFromPyarrow_PARQUET_LIBRARY};${ArrowFromPyarrow_ARROW_LIBRARY}")
endif()
