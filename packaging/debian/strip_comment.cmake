# Run by CPack on its staging folder before the package is made: the compiler's identification note (section
# .comment) is of no use in an installed program, and Debian's packaging tools drop it as well.
find_program(EXAMICA_OBJCOPY objcopy REQUIRED)
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
list(FILTER programs INCLUDE REGEX "/(bin|libexec/examica)/examica(-cli|-media|-cli-rich|-cli-text|-examd)?$")
if(NOT programs)
  message(FATAL_ERROR "no programs in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(program ${programs})
  execute_process(COMMAND ${EXAMICA_OBJCOPY} --remove-section=.comment ${program} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
