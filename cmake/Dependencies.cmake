# Imported targets for the system libraries, named deps::<name>.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# ACE (sockets, reactor) and its Xt reactor.
pkg_check_modules(ACE REQUIRED IMPORTED_TARGET ACE)
add_library(deps::ace ALIAS PkgConfig::ACE)

# The GUI stack is optional so that the non-GUI libraries build on a bare machine;
# every GUI target checks GIS_HAVE_GUI.
find_package(X11)
find_package(Motif)
find_package(OpenGL COMPONENTS OpenGL GLX)
find_package(Coin 4 CONFIG QUIET)
pkg_check_modules(GLW QUIET IMPORTED_TARGET glw)
pkg_check_modules(XPM QUIET IMPORTED_TARGET xpm)
pkg_check_modules(ACE_XT QUIET IMPORTED_TARGET ACE_XtReactor)

if(X11_FOUND AND MOTIF_FOUND AND Coin_FOUND AND GLW_FOUND AND OPENGL_FOUND)
    set(GIS_HAVE_GUI ON)
    # libXm must come before libXt: otherwise Xt's own vendor shell wins and Motif dies
    # with BadWindow in XmGetXmDisplay.
    add_library(deps_motif INTERFACE)
    target_include_directories(deps_motif SYSTEM INTERFACE ${MOTIF_INCLUDE_DIR})
    target_link_libraries(deps_motif INTERFACE ${MOTIF_LIBRARIES} ${X11_Xt_LIB} ${X11_X11_LIB})
    add_library(deps::motif ALIAS deps_motif)

    add_library(deps_coin INTERFACE)
    target_link_libraries(deps_coin INTERFACE Coin::Coin OpenGL::GL OpenGL::GLX)
    add_library(deps::coin ALIAS deps_coin)

    add_library(deps::glw ALIAS PkgConfig::GLW)
    if(XPM_FOUND)
        add_library(deps::xpm ALIAS PkgConfig::XPM)
    endif()
    if(ACE_XT_FOUND)
        add_library(deps_ace_xt INTERFACE)
        # Motif first, then the Xt reactor (which pulls in libXt).
        target_link_libraries(deps_ace_xt INTERFACE deps_motif PkgConfig::ACE_XT)
        add_library(deps::ace_xt ALIAS deps_ace_xt)
    endif()
else()
    set(GIS_HAVE_GUI OFF)
    message(WARNING "Coin, Motif, GLw or X11 missing: GUI programs are not built")
endif()

# Triangle (Debian non-free) has neither pkg-config nor CMake files.
find_path(TRIANGLE_INCLUDE_DIR triangle.h)
find_library(TRIANGLE_LIBRARY triangle)
if(TRIANGLE_INCLUDE_DIR AND TRIANGLE_LIBRARY)
    add_library(deps_triangle INTERFACE)
    target_include_directories(deps_triangle SYSTEM INTERFACE ${TRIANGLE_INCLUDE_DIR})
    target_link_libraries(deps_triangle INTERFACE ${TRIANGLE_LIBRARY})
    add_library(deps::triangle ALIAS deps_triangle)
endif()

find_package(ZLIB)
find_package(JPEG)

# The NATS client, for parlo's gateway mode; parlo builds without it as the single server.
pkg_check_modules(NATS IMPORTED_TARGET libnats)
if(NATS_FOUND)
    add_library(deps::nats ALIAS PkgConfig::NATS)
endif()

if(GIS_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()
