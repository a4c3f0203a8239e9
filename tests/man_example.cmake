# Writes out the C example of a man page that follows the comment
# `.\" example: NAME`, as a reader sees it, for the tests to compile:
#   cmake -DPAGE=man/varnek.3 -DNAME=replace_all -DOUT=example.inc -P man_example.cmake
# The example is the .RS ... .RE block after the comment. Only the escapes \e
# and \- may stand in it, and no line may be a request: anything else would
# make the compiled code differ from what the page shows.
file(READ ${PAGE} page)
set(marker "\n.\\\" example: ${NAME} ")
string(FIND "${page}" "${marker}" at)
if(at LESS 0)
  message(FATAL_ERROR "${PAGE}: no comment `.\\\" example: ${NAME}`")
endif()
string(SUBSTRING "${page}" ${at} -1 page)
string(FIND "${page}" "\n.RS\n" begin)
string(FIND "${page}" "\n.RE\n" end)
if(begin LESS 0 OR end LESS begin)
  message(FATAL_ERROR "${PAGE}: no .RS ... .RE block after the comment on example ${NAME}")
endif()
math(EXPR begin "${begin} + 5")
math(EXPR length "${end} + 1 - ${begin}")
string(SUBSTRING "${page}" ${begin} ${length} code)
string(REGEX MATCH "\\\\[^e-]" unknown "${code}")
if(unknown)
  message(FATAL_ERROR "${PAGE}: example ${NAME} holds the escape ${unknown}, which this script does not read")
endif()
string(REGEX MATCH "(^|\n)[.']" request "${code}")
if(request)
  message(FATAL_ERROR "${PAGE}: example ${NAME} holds a request line")
endif()
# \- first: replacing \e first could make a \- of a backslash and a hyphen.
string(REPLACE "\\-" "-" code "${code}")
string(REPLACE "\\e" "\\" code "${code}")
file(WRITE ${OUT} "/* From ${PAGE}, example ${NAME}; written by man_example.cmake. */\n${code}")
