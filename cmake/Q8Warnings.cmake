# Warning flags for every target of the project.
function(q8_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(Q8_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
