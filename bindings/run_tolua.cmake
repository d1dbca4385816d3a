# Runs the tolua++ generator for one package. The generator reports parse errors but still exits 0 and
# may leave nothing behind, so this checks its output and writes the results only when it succeeded.
# Variables: TOLUA, HOOKS, NAME, PKG, OUT_CPP, OUT_H.
set(tmp_cpp "${OUT_CPP}.tmp")
set(tmp_h "${OUT_H}.tmp")
file(REMOVE "${tmp_cpp}" "${tmp_h}")
get_filename_component(pkg_dir "${PKG}" DIRECTORY)
execute_process(
  COMMAND "${TOLUA}" -t -L "${HOOKS}" -n "${NAME}" -o "${tmp_cpp}" -H "${tmp_h}" "${PKG}"
  WORKING_DIRECTORY "${pkg_dir}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR output MATCHES "tolua: |error" OR NOT EXISTS "${tmp_cpp}" OR NOT EXISTS "${tmp_h}")
  file(REMOVE "${tmp_cpp}" "${tmp_h}")
  message(FATAL_ERROR "tolua++ failed on ${PKG}:\n${output}")
endif()
file(RENAME "${tmp_cpp}" "${OUT_CPP}")
file(RENAME "${tmp_h}" "${OUT_H}")
