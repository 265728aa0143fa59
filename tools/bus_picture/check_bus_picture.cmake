# Draws the programming frame for 6060 kHz as the documentation does and checks that a picture
# of the expected size comes out: 56 + 317 x 4 + 24 = 1348 by 224 pixels.
# cmake -DVARNEL2CTL=... -DBUS_PICTURE=... -DWORK_DIR=... -P check_bus_picture.cmake

string(RANDOM LENGTH 8 suffix)
set(frame "${WORK_DIR}/frame-${suffix}.txt")
set(picture "${WORK_DIR}/frame-${suffix}.png")

execute_process(COMMAND "${VARNEL2CTL}" frame 6060 OUTPUT_FILE "${frame}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "varnel2ctl frame 6060 failed: ${result}")
endif()
execute_process(COMMAND "${BUS_PICTURE}" "${picture}" INPUT_FILE "${frame}"
  RESULT_VARIABLE result ERROR_VARIABLE errors)
file(REMOVE "${frame}")
if(NOT result EQUAL 0)
  file(REMOVE "${picture}")
  message(FATAL_ERROR "varnel2_bus_picture failed (${result}): ${errors}")
endif()

# PNG signature, then the IHDR chunk with width and height as 32-bit big-endian numbers.
file(READ "${picture}" header LIMIT 24 HEX)
file(REMOVE "${picture}")
set(expected "89504e470d0a1a0a" "0000000d49484452" "00000544" "000000e0")
string(JOIN "" expected ${expected})
if(NOT header STREQUAL expected)
  message(FATAL_ERROR "not a 1348 x 224 PNG picture: ${header}")
endif()
