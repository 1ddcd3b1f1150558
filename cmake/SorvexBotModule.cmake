# sorvex_add_bot_module(<name> [NO_INSTALL] <sources>...): a Sorvex bot module.
#
# Builds the sources into the library the proxy loads, pawnmod.so
# (pawnmod.dll on Windows; no "lib" in front), with hidden symbols and
# GetBotAPI the only export, linked with Sorvex::bot (the headers and the
# kit), and installs it as bots/<name>/pawnmod.so under the install prefix:
# install with --prefix <basedir>/<game directory> (e.g. <basedir>/sorvex)
# and a bot whose botinfo says module=<name> loads it.  The library is
# built into <build>/<name>/ so that several modules of one project do not
# overwrite each other's pawnmod file.  NO_INSTALL: no install rule (a
# module for tests).
include_guard(GLOBAL)

set(_sorvex_bot_module_dir ${CMAKE_CURRENT_LIST_DIR})

function(sorvex_add_bot_module name)
  cmake_parse_arguments(PARSE_ARGV 1 _sx "NO_INSTALL" "" "")
  if(NOT _sx_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "sorvex_add_bot_module(${name}): no sources")
  endif()
  add_library(${name} MODULE ${_sx_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    OUTPUT_NAME pawnmod
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${name}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${name})
  target_link_libraries(${name} PRIVATE Sorvex::bot)
  if(WIN32)
    set_target_properties(${name} PROPERTIES SUFFIX ".dll")
    # GetBotAPI alone (SXK_BOT_ENTRY marks it dllexport as well)
    target_sources(${name} PRIVATE ${_sorvex_bot_module_dir}/bot.def)
  else()
    set_target_properties(${name} PROPERTIES SUFFIX ".so")
    # GetBotAPI alone, and every symbol the module needs resolved at link time
    target_link_options(${name} PRIVATE -Wl,--version-script=${_sorvex_bot_module_dir}/bot.map -Wl,-z,defs)
    target_link_libraries(${name} PRIVATE m)
  endif()
  if(_sx_NO_INSTALL)
    return()
  endif()
  # the execute bit too: some engines' loaders refuse a library without it
  set(perms OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  install(TARGETS ${name}
    LIBRARY DESTINATION bots/${name} PERMISSIONS ${perms}
    RUNTIME DESTINATION bots/${name} PERMISSIONS ${perms})
endfunction()
