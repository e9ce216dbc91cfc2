# Warnings for our own targets; call reeltune_warnings(target).
function(reeltune_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()
