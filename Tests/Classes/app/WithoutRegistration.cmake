# Writes a copy of the application's screen registration with one call taken out, for
# the test of the screen table test.
#   cmake -DINPUT=<AppScreens.cpp> -DOUTPUT=<copy> -DREMOVE=<call> -P WithoutRegistration.cmake
file(READ "${INPUT}" text)
string(FIND "${text}" "${REMOVE}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${INPUT} does not call ${REMOVE}: the test of the screen table would remove nothing")
endif()
string(REPLACE "${REMOVE}" "/* taken out for the test of the screen table */" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
