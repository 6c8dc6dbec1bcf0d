# Every dependency comes from Debian's packages; nothing is vendored.
find_package(Threads REQUIRED)
find_package(fmt 9 REQUIRED)
find_package(spdlog 1.10 REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS fiber context)
find_package(PkgConfig REQUIRED)
pkg_check_modules(CPUINFO REQUIRED IMPORTED_TARGET libcpuinfo)

# Older cpuinfo releases lack the name helpers; the host backend then uses its own table.
include(CheckSymbolExists)
set(CMAKE_REQUIRED_INCLUDES ${CPUINFO_INCLUDE_DIRS})
set(CMAKE_REQUIRED_LIBRARIES PkgConfig::CPUINFO)
check_symbol_exists(cpuinfo_vendor_to_string cpuinfo.h ORV_HAVE_CPUINFO_VENDOR_TO_STRING)
check_symbol_exists(cpuinfo_uarch_to_string cpuinfo.h ORV_HAVE_CPUINFO_UARCH_TO_STRING)
unset(CMAKE_REQUIRED_INCLUDES)
unset(CMAKE_REQUIRED_LIBRARIES)

if(ORV_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
