# Renders a man page as plain text with CR LF line ends: -DGROFF= -DPAGE= -DOUT=
execute_process(COMMAND ${GROFF} -man -Tascii -P-c -P-b -P-u ${PAGE}
                OUTPUT_VARIABLE TEXT RESULT_VARIABLE RESULT)
if(NOT RESULT EQUAL 0)
  message(FATAL_ERROR "rendering ${PAGE} failed")
endif()
string(REPLACE "\n" "\r\n" TEXT "${TEXT}")
file(WRITE ${OUT} "${TEXT}")
