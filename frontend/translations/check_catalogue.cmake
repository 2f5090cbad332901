# Checks that the committed catalogue holds exactly the texts the sources mark, each translated:
# lupdate runs over the front end's sources into a copy of it, which must come out unchanged,
# with no unfinished and no vanished entry.
#   cmake -DLUPDATE=<lupdate> -DSOURCES=<frontend dir> -DCATALOGUE=<.ts> -DWORK=<dir> -P this
file(MAKE_DIRECTORY ${WORK})
get_filename_component(name ${CATALOGUE} NAME)
set(copy ${WORK}/${name})
configure_file(${CATALOGUE} ${copy} COPYONLY)
execute_process(COMMAND ${LUPDATE} -silent -locations none -extensions cpp,h ${SOURCES} -ts ${copy}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lupdate failed on ${SOURCES}")
endif()
file(READ ${CATALOGUE} committed)
file(READ ${copy} extracted)
set(faults "")
string(REGEX MATCHALL "<source>[^<]*</source>[ \n]*<translation type=\"(unfinished|vanished|obsolete)\"" open "${extracted}")
foreach(entry IN LISTS open)
  string(APPEND faults "\n  ${entry}")
endforeach()
if(NOT committed STREQUAL extracted OR NOT faults STREQUAL "")
  execute_process(COMMAND diff -u ${CATALOGUE} ${copy})
  message(FATAL_ERROR "${CATALOGUE} does not match the texts marked in ${SOURCES} "
                      "(run lupdate -locations none -extensions cpp,h frontend -ts ${CATALOGUE} "
                      "and translate what it adds):${faults}")
endif()
