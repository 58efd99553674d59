# What keeps the build short: the linker, unity builds, and (switched on by hand)
# precompiled headers, applied to every C++ target once the whole tree
# is configured (kv_build_time_apply, called at the end of the top-level
# CMakeLists.txt). None of them changes a flag, a warning or a sanitizer: a target
# compiles the same code with the same options, only fewer times.
#
# Precompiled headers (-DKV_PCH=ON, GCC): the system headers nearly every source
# includes (Qt Widgets for what links it, GoogleTest for tests, with the standard
# library) are compiled once per kind of target and reused by all targets of that kind.
# GCC takes a precompiled header only when the options that shape code match (-fPIC
# against -fPIE, the Qt and GoogleTest headers seen), hence one per kind; -Winvalid-pch
# with -Werror stops the build rather than fall back silently.
#
# Unity builds (-DKV_UNITY=ON): a target's sources are compiled in batches of
# KV_UNITY_BATCH, each batch one translation unit, so the headers and the inline code
# they share are compiled once a batch. A source that cannot share a batch (file-local
# names another source of the target also defines, or a base or member of a type from
# an anonymous namespace, which GCC's -Wsubobject-linkage reports once the source is
# part of a batch) is listed in kv_unity_apart below. On by default: a clean build takes
# well under half the CPU time it takes source by source. -DKV_UNITY=OFF compiles every source on its own.
# Batches of 16: most of a batch's time is GCC instantiating the templates its sources use
# (GoogleTest's comparisons and printers, JSON, the standard library), once per batch, so
# a test program's sources compile in about a quarter less CPU time than in batches of 8.

option(KV_PCH "Precompiled Qt and GoogleTest headers (GCC only)" OFF)
if(KV_PCH AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(STATUS "KV_PCH: precompiled headers are set up for GCC only; building without")
  set(KV_PCH OFF)
endif()
option(KV_UNITY "Compile each target's sources in batches (unity build)" ON)
set(KV_UNITY_BATCH 16 CACHE STRING "Sources per unity batch")
# A build folder configured when 8 was the default takes the new one, so it batches its
# sources as CI does (and meets the same clashes).
if(KV_UNITY_BATCH STREQUAL "8" AND NOT KV_UNITY_BATCH_MOVED)
  set(KV_UNITY_BATCH 16 CACHE STRING "Sources per unity batch" FORCE)
endif()
set(KV_UNITY_BATCH_MOVED ON CACHE INTERNAL "KV_UNITY_BATCH no longer holds the former default")

# ccache keeps hitting with precompiled headers only when told that the header's
# macros and time macros need not be hashed one by one.
if(CCACHE_PROGRAM AND KV_PCH)
  set(kv_launcher "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;${CCACHE_PROGRAM}")
  set(CMAKE_C_COMPILER_LAUNCHER "${kv_launcher}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${kv_launcher}")
endif()

# lld links our sanitizer builds in about a third of the CPU time of the default
# linker (and a fifth of the wall time); scripts/deps installs it. Without it the
# default linker serves.
option(KV_LLD "Link with lld when it is installed" ON)
if(KV_LLD)
  find_program(KV_LLD_PROGRAM ld.lld)
  if(KV_LLD_PROGRAM)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

set(kv_pch_std
  <algorithm> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstdio> <cstdlib>
  <cstring> <deque> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional>
  <set> <sstream> <string> <string_view> <thread> <utility> <vector>)
set(kv_pch_qt
  <QApplication> <QColor> <QDateTime> <QFont> <QImage> <QMouseEvent> <QPainter> <QPointer>
  <QString> <QStringList> <QTimer> <QUrl> <QWidget>)
set(kv_pch_gtest <gtest/gtest.h>)

# Sources compiled on their own in a unity build: each defines a file-local name (in an
# anonymous namespace or static: a log tag, a cell identifier, a helper) that another
# source of its target defines too, or uses a type from an anonymous namespace as a
# base or member (-Wsubobject-linkage). A new source that clashes so fails the build with
# "redefinition of"; add it here (or give its name a file-specific spelling).
# Worse, a file-local function with the name and parameters of one that another source of
# the batch calls from a header (through a using-directive) takes over those calls without
# a word, since every source of a batch shares one anonymous namespace: give file-local
# helpers names no header uses, and run the target's tests after moving a source here out.
set(kv_unity_apart
  Classes/Web/RedirectService.cpp
  Classes/Web/WebErrorCodeParser.cpp
  Classes/model/ReplyReader.cpp
  KWYLib/Classes/CU_NC_LogicGroup.cpp
  Platform/Core/Reachability.cpp
  Platform/Media/MediaReader.cpp
  Platform/Net/HttpServer.cpp
  Platform/UI/AlertView.cpp
  Platform/UI/Services.cpp
  Standin/AccessServer/AccessServer.cpp
  Standin/AccessServer/PlatformReplies.cpp
  Standin/AccessServer/StorageReplies.cpp
  Standin/MediaRelay/MediaRelay.cpp
  Standin/MediaRelay/ToneSource.cpp
  Tests/KWYLib/Audio/ListenTalkTest.cpp
  Tests/KWYLib/Video/BigCameraTest.cpp
  Tests/MOSBase/DnsCacheTest.cpp
  Tests/MOSBase/MOSTest.cpp
  Tests/MOSBase/OSULogTest.cpp
  Tests/MOSBase/OSUTest.cpp
  Tests/Standin/AccessServer/StorageRepliesTest.cpp
)

# kv_targets_in(<dir> <out>): every build target defined in <dir> and below.
function(kv_targets_in dir out)
  get_property(found DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subs)
    kv_targets_in("${sub}" more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# kv_usage_closure(<target> <out>): the targets whose usage requirements (definitions,
# options, include folders) reach <target>'s compile lines: what it links, and what
# those pass on, leaving out link-only entries.
function(kv_usage_closure target out)
  get_target_property(todo ${target} LINK_LIBRARIES)
  if(NOT todo)
    set(todo "")
  endif()
  set(seen "")
  while(todo)
    list(POP_FRONT todo item)
    if(item MATCHES "^\\$<LINK_ONLY:" OR item MATCHES "^-" OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${item}")
    if(TARGET "${item}")
      get_target_property(next "${item}" INTERFACE_LINK_LIBRARIES)
      if(next)
        list(APPEND todo ${next})
      endif()
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# kv_pch_owner(<kind> <out>): the target that compiles the precompiled header of one
# kind ("pic" or "pie", "-qt", "-gtest"), made on first use.
function(kv_pch_owner kind out)
  set(owner kv_pch_${kind})
  string(REPLACE "-" "_" owner "${owner}")
  if(NOT TARGET ${owner})
    set(src "${CMAKE_BINARY_DIR}/pch/${owner}.cpp")
    if(NOT EXISTS "${src}")
      file(WRITE "${src}" "// Compiles the precompiled header of its kind; nothing else.\n")
    endif()
    set(headers ${kv_pch_std})
    if(kind MATCHES "-qt")
      list(APPEND headers ${kv_pch_qt})
    endif()
    if(kind MATCHES "-gtest")
      list(APPEND headers ${kv_pch_gtest})
    endif()
    list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
    list(TRANSFORM headers APPEND ">")
    if(kind MATCHES "^pic")
      add_library(${owner} STATIC EXCLUDE_FROM_ALL "${src}")
    else()
      add_library(${owner} OBJECT EXCLUDE_FROM_ALL "${src}")
      set_target_properties(${owner} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      target_compile_options(${owner} PRIVATE -fPIE)
    endif()
    if(kind MATCHES "-qt")
      target_link_libraries(${owner} PRIVATE Qt6::Widgets)
    endif()
    if(kind MATCHES "-gtest")
      target_link_libraries(${owner} PRIVATE GTest::gtest)
    endif()
    set_target_properties(${owner} PROPERTIES UNITY_BUILD OFF)
    target_precompile_headers(${owner} PRIVATE ${headers})
  endif()
  set(${out} ${owner} PARENT_SCOPE)
endfunction()

function(kv_build_time_apply)
  kv_targets_in("${CMAKE_SOURCE_DIR}" targets)
  if(KV_PCH AND KV_BUILD_UI)
    find_package(Qt6 REQUIRED COMPONENTS Widgets)
  endif()
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
       OR t MATCHES "^kv_pch_")
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    if(NOT sources)
      continue()
    endif()
    list(LENGTH sources count)
    if(KV_UNITY AND count GREATER 1)
      set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KV_UNITY_BATCH})
      get_target_property(srcdir ${t} SOURCE_DIR)
      foreach(src IN LISTS sources)
        get_filename_component(abs "${src}" ABSOLUTE BASE_DIR "${srcdir}")
        file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${abs}")
        if(rel IN_LIST kv_unity_apart)
          set_source_files_properties("${abs}" TARGET_DIRECTORY ${t}
                                      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endforeach()
    endif()
    if(KV_PCH)
      get_target_property(own ${t} PRECOMPILE_HEADERS)
      get_target_property(reuse ${t} PRECOMPILE_HEADERS_REUSE_FROM)
      if(own OR reuse)
        continue()
      endif()
      kv_usage_closure(${t} used)
      set(qt FALSE)
      set(widgets FALSE)
      set(gtest FALSE)
      foreach(u IN LISTS used)
        if(u MATCHES "^Qt6::")
          set(qt TRUE)
        endif()
        if(u STREQUAL "Qt6::Widgets")
          set(widgets TRUE)
        endif()
        if(u MATCHES "^GTest::(gtest|gmock|gtest_main|gmock_main)$")
          set(gtest TRUE)
        endif()
      endforeach()
      # Qt's own usage requirements add -fPIC after CMake's -fPIE.
      if(type STREQUAL "EXECUTABLE" AND NOT qt)
        set(kind pie)
      else()
        set(kind pic)
      endif()
      if(widgets)
        string(APPEND kind "-qt")
      endif()
      if(gtest)
        string(APPEND kind "-gtest")
      endif()
      # The standard library alone is not worth a precompiled header: loading one
      # costs about what parsing the few headers a plain source includes does.
      if(NOT widgets AND NOT gtest)
        continue()
      endif()
      kv_pch_owner(${kind} owner)
      target_precompile_headers(${t} REUSE_FROM ${owner})
    endif()
  endforeach()
endfunction()
