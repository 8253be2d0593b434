# Renders a man page as plain text with CR LF line ends: -DGROFF= -DPAGE= -DOUT=
execute_process(COMMAND ${GROFF} -man -Tascii -P-c -P-b -P-u ${PAGE}
                OUTPUT_VARIABLE TEXT RESULT_VARIABLE RESULT)
if(NOT RESULT EQUAL 0)
  message(FATAL_ERROR "rendering ${PAGE} failed")
endif()
# -P-b and -P-u leave no bold or underline, but the ascii device still
# draws some characters by overstriking, a bullet as "+", backspace, "o".
# Each keeps the character written last, as a terminal would show it, so
# that a plain editor sees no control byte.
string(ASCII 8 BACKSPACE)
string(REGEX REPLACE "[^\n]${BACKSPACE}" "" TEXT "${TEXT}")
string(REPLACE "\n" "\r\n" TEXT "${TEXT}")
file(WRITE ${OUT} "${TEXT}")
