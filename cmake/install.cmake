# Install rules and the exported CMake package "game": libgame.so, libvesksdk.so with its public headers,
# the runner (bin/game-run with its Java classes) and GameTargets.cmake / gameConfig.cmake, so that another
# project finds them with find_package(game) and gets game::game, game::vesksdk and game::game-run.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(GAME_INSTALL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/game)
set(GAME_INSTALL_CLASS_DIR ${CMAKE_INSTALL_DATADIR}/game/classes)

# libgame.so finds libvesksdk.so beside itself.
set_target_properties(game vesksdk PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS game vesksdk EXPORT GameTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sdk/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT GameTargets NAMESPACE game:: DESTINATION ${GAME_INSTALL_CMAKE_DIR})

# The runner: both class folders merged into one, and the wrapper that finds everything relative to itself.
get_target_property(engine_classes java_classes CLASS_DIR)
install(DIRECTORY ${engine_classes}/ ${CMAKE_BINARY_DIR}/host/classes/ DESTINATION ${GAME_INSTALL_CLASS_DIR})
install(PROGRAMS ${CMAKE_BINARY_DIR}/host/game-run.installed RENAME game-run DESTINATION ${CMAKE_INSTALL_BINDIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/gameConfig.cmake.in
  ${CMAKE_BINARY_DIR}/gameConfig.cmake
  INSTALL_DESTINATION ${GAME_INSTALL_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_BINDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/gameConfigVersion.cmake
  VERSION 1.0 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/gameConfig.cmake ${CMAKE_BINARY_DIR}/gameConfigVersion.cmake
  DESTINATION ${GAME_INSTALL_CMAKE_DIR})
