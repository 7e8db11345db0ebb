# A product build configured by mistake with a demo update key, or with an
# update endpoint that is not HTTPS, is refused at configure time. Each case
# configures a fresh build folder of the project and expects the refusal.
#   cmake -DSOURCE=<project> -DWORK=<scratch folder> -DGENERATOR=<gen> -DDEMO_PUBLIC_KEY=<a demo .pub file> -P product_configure.cmake
# The demo key is another build folder's, as a mistaken release would take it.
execute_process(COMMAND base64 -w0 ${DEMO_PUBLIC_KEY} OUTPUT_VARIABLE DEMO_PUBKEY COMMAND_ERROR_IS_FATAL ANY)
set(cases
  "demo key|-DTALENO_UPDATE_PUBKEY=${DEMO_PUBKEY}|TALENO_UPDATE_PUBKEY is a demo update key"
  "plain endpoint|-DTALENO_UPDATE_ENDPOINT_RELEASE=http://releases.talenoro.test/taleno/launcher/releases/latest/download/latest.json|TALENO_UPDATE_ENDPOINT_RELEASE must be an https:// address")
file(REMOVE_RECURSE ${WORK})
set(i 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 setting)
  list(GET parts 2 expected)
  math(EXPR i "${i} + 1")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/${i} -G ${GENERATOR}
                          -DTALENO_BUILD_TESTS=OFF -DTALENO_BUILD_GUI=OFF ${setting}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " err_line "${err}")
  if(rc EQUAL 0)
    message(FATAL_ERROR "${name}: the product configured")
  elseif(NOT err_line MATCHES "${expected}")
    message(FATAL_ERROR "${name}: refused for another reason:\n${err}")
  endif()
  message(STATUS "${name}: refused")
endforeach()
file(REMOVE_RECURSE ${WORK})
