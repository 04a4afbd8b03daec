# The library's folders as build components. Each folder of src/ is one target that sees only the
# headers of the components it links, so an include that runs against the layering
# (exports -> reader, builder -> frame -> format; platform a leaf that only frame and exports use)
# fails to compile instead of waiting for a reviewer.
#
# A component's headers are offered through an include root of its own in the build tree: for
# src/frame/context.h that is <build>/components/frame/frame/context.h, a one-line header that
# includes the real file. A target's include path holds the roots of the components it links and
# nothing else; `src/` itself is never on it.
#
#   isokit_component(<name> [INTERFACE] [SOURCES <file>...] [VARIANT <file>...] [HEADERS <file>...]
#                    [OWN_HEADERS <file>...] [USES <component>...])
#
# HEADERS are the ones other components may include; they go to the root above. OWN_HEADERS are
# shared by the component's own files alone: they go to a second root, <build>/components/<name>.own,
# which only the component's own targets (and the unit tests, which test its parts) have on their
# path, so another component that includes one fails to compile.
# SOURCES are compiled once into the OBJECT library isokit_<name>, shared by libisokit, the test
# variant and the fuzzers. VARIANT sources are the few whose code differs in the test build: the
# ones with test hooks, and on Windows the ones that call or define functions of the host's calling
# convention, which the unit tests keep at the default. They compile twice, into
# isokit_<name>_shipped and, with ISOKIT_TEST_HOOKS, into isokit_<name>_hooked.
# USES names the components whose headers this one may include; what it uses it offers on to its
# own users only when they are listed again, so every edge is written where it is taken.
#
# How the objects come together, for a component <name> with both kinds of sources:
#
#   SOURCES --> isokit_<name>          (built once) --+--> libisokit      (with every *_shipped)
#                                                     '--> isokit_testing (with every *_hooked)
#   VARIANT --> isokit_<name>_shipped                 ---> libisokit
#           --> isokit_<name>_hooked   (ISOKIT_TEST_HOOKS) --> isokit_testing: unit tests, fuzzers
#
# So no hook is ever shipped, and no plain file is compiled twice. The global properties
# ISOKIT_COMPONENTS, ISOKIT_SHIPPED_PARTS and ISOKIT_HOOKED_PARTS collect the targets for
# src/exports (libisokit) and the top CMakeLists.txt (isokit_testing), which link them.

set(ISOKIT_COMPONENT_ROOT ${PROJECT_BINARY_DIR}/components)

function(isokit_component name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "INTERFACE" "" "SOURCES;VARIANT;HEADERS;OWN_HEADERS;USES")
  set(target isokit_${name})
  set(root ${ISOKIT_COMPONENT_ROOT}/${name})
  set(own_root ${ISOKIT_COMPONENT_ROOT}/${name}.own)
  isokit_offer_headers(${root}/${name} ${arg_HEADERS})
  isokit_offer_headers(${own_root}/${name} ${arg_OWN_HEADERS})
  if(arg_OWN_HEADERS)
    set_property(GLOBAL APPEND PROPERTY ISOKIT_OWN_ROOTS ${own_root})
  else()
    set(own_root)
  endif()
  list(TRANSFORM arg_USES PREPEND isokit_ OUTPUT_VARIABLE uses)

  if(arg_INTERFACE)
    if(arg_OWN_HEADERS)
      message(FATAL_ERROR "isokit_component(${name}): a header-only component has no files of its own to share OWN_HEADERS")
    endif()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${root} ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${uses})
    # Header-only code is compiled by its users, who see more than it may: each header is also
    # compiled alone with this component's own view, so that its includes are checked too.
    set(check)
    foreach(header IN LISTS arg_HEADERS)
      string(APPEND check "#include \"${name}/${header}\"\n")
    endforeach()
    file(CONFIGURE OUTPUT ${root}/headers_compile_alone.cc CONTENT "${check}" @ONLY)
    add_library(${target}_headers OBJECT ${root}/headers_compile_alone.cc)
    isokit_library_flags(${target}_headers)
    target_link_libraries(${target}_headers PRIVATE ${target})
    return()
  endif()

  if(arg_SOURCES)
    add_library(${target} OBJECT ${arg_SOURCES})
    isokit_library_flags(${target})
    # The root goes to the users as INTERFACE; the component's own sources find their folder's
    # headers through it as well.
    target_include_directories(${target} PUBLIC ${root} ${PROJECT_SOURCE_DIR}/include PRIVATE ${own_root})
    target_link_libraries(${target} PRIVATE ${uses})
    set_property(GLOBAL APPEND PROPERTY ISOKIT_COMPONENTS ${target})
  else()
    # Only variant sources: the target carries the component's include path for them.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${root} ${PROJECT_SOURCE_DIR}/include)
  endif()

  if(arg_VARIANT)
    foreach(variant shipped hooked)
      add_library(${target}_${variant} OBJECT ${arg_VARIANT})
      isokit_library_flags(${target}_${variant})
      target_link_libraries(${target}_${variant} PRIVATE ${target} ${uses})
      target_include_directories(${target}_${variant} PRIVATE ${own_root})
    endforeach()
    target_compile_definitions(${target}_hooked PRIVATE ISOKIT_TEST_HOOKS $<$<BOOL:${WIN32}>:ISOKIT_CALL=>)
    set_property(GLOBAL APPEND PROPERTY ISOKIT_SHIPPED_PARTS ${target}_shipped)
    set_property(GLOBAL APPEND PROPERTY ISOKIT_HOOKED_PARTS ${target}_hooked)
  endif()
endfunction()

# Writes into folder a forwarding header for each header of the calling folder, and removes any
# other left there by an earlier configuration (a header since moved to the other root, say), so
# that a build tree never offers more than the lists say.
function(isokit_offer_headers folder)
  file(GLOB_RECURSE stale RELATIVE ${folder} ${folder}/*)
  foreach(header IN LISTS ARGN)
    list(REMOVE_ITEM stale ${header})
    file(CONFIGURE OUTPUT ${folder}/${header}
      CONTENT "#include \"${CMAKE_CURRENT_SOURCE_DIR}/${header}\"\n" @ONLY)
  endforeach()
  list(TRANSFORM stale PREPEND ${folder}/)
  if(stale)
    file(REMOVE ${stale})
  endif()
endfunction()

# The flags of every object of the library, whichever variant it goes into.
function(isokit_library_flags target)
  target_compile_definitions(${target} PRIVATE ISOKIT_BUILDING_LIBRARY)
  target_compile_options(${target} PRIVATE ${ISOKIT_WARNINGS} ${ISOKIT_LIBRARY_FLAGS})
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()
