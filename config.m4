dnl talvo: control of Windows services from PHP.

PHP_ARG_ENABLE([talvo],
  [whether to enable talvo (Windows service control)],
  [AS_HELP_STRING([--disable-talvo], [Disable talvo (Windows service control)])],
  [yes])

if test "$PHP_TALVO" != "no"; then
  PHP_REQUIRE_CXX()
  PHP_CXX_COMPILE_STDCXX(17, mandatory, PHP_TALVO_STDCXX)

  dnl Away from Windows the service code runs against the simulated SCM,
  dnl which reads its database with nlohmann's JSON library.
  AC_LANG_PUSH([C++])
  AC_CHECK_HEADER([nlohmann/json.hpp], [],
    [AC_MSG_ERROR([nlohmann/json.hpp not found: install nlohmann-json3-dev (nlohmann-json from Homebrew or the ports)])])
  dnl Linux's own calls, taken where the system has them; the simulator has
  dnl a portable path for each (ac_cv_func_statx=no and the like take it).
  dnl Checked as C++ sees the headers: g++ defines _GNU_SOURCE.
  AC_CHECK_FUNCS([statx getrandom])
  AC_CHECK_DECLS([O_NOATIME], [], [], [[#include <fcntl.h>]])
  AC_LANG_POP([C++])

  dnl No -lstdc++ of our own: the C++ compiler links the module (libtool's
  dnl CXX tag) and brings its own library, libstdc++ or macOS's libc++.
  PHP_SUBST(TALVO_SHARED_LIBADD)

  dnl get_module is the only symbol the library exports.
  TALVO_CXXFLAGS="$PHP_TALVO_STDCXX -Wall -Wextra -fvisibility=hidden -fvisibility-inlines-hidden -I@ext_srcdir@ -DZEND_ENABLE_STATIC_TSRMLS_CACHE=1"
  dnl The engine's headers are not ours to keep free of warnings (PHP 8.5's
  dnl zend_operators.h has an unused parameter): their folders again as
  dnl system ones, which the compiler then takes in place of the -I ones.
  for talvo_include in $INCLUDES; do
    case $talvo_include in
      -I*) TALVO_CXXFLAGS="$TALVO_CXXFLAGS -isystem ${talvo_include#-I}" ;;
    esac
  done

  dnl One source a line. package.xml lists them too: scripts/package-xml
  dnl rewrites its file list from the tracked files.
  TALVO_SOURCES="
    module/talvo.cpp
    module/functions.cpp
    service/lookup.cpp
    service/status.cpp
    service/start.cpp
    service/stop.cpp
    service/names.cpp
    simulator/simulated_scm.cpp
    simulator/simulated_machine.cpp
    simulator/simulated_database.cpp
    simulator/simulated_definitions.cpp
    simulator/simulated_trace.cpp
    simulator/simulated_texts.cpp
    simulator/simulated_wide.cpp
    simulator/simulated_state.cpp
    simulator/simulated_shared.cpp
  "

  PHP_NEW_EXTENSION(talvo, $TALVO_SOURCES, $ext_shared, , [$TALVO_CXXFLAGS], cxx)
  PHP_ADD_MAKEFILE_FRAGMENT
  dnl Without a version script the C++ runtime's templates would be exported too.
  AC_MSG_CHECKING([whether the linker takes a version script])
  talvo_saved_LDFLAGS=$LDFLAGS
  LDFLAGS="$LDFLAGS -Wl,--version-script=$ext_srcdir/module/talvo.map"
  AC_LINK_IFELSE([AC_LANG_PROGRAM([], [])],
    [AC_MSG_RESULT([yes])
     TALVO_SHARED_LIBADD="$TALVO_SHARED_LIBADD -Wl,--version-script=$ext_srcdir/module/talvo.map"],
    [AC_MSG_RESULT([no])])
  LDFLAGS=$talvo_saved_LDFLAGS

  PHP_ADD_BUILD_DIR([$ext_builddir/module])
  PHP_ADD_BUILD_DIR([$ext_builddir/service])
  PHP_ADD_BUILD_DIR([$ext_builddir/simulator])
fi
