# Warnings for our own targets; call reeltune_warnings(target).
# REELTUNE_WERROR (on in CI) turns them into errors. GCC 12's own string
# headers raise -Wrestrict and -Wstringop-overflow false positives in
# optimised builds (inlined std::string code, not ours): those two stay
# warnings.
option(REELTUNE_WERROR "Treat warnings in the project's own code as errors" OFF)
function(reeltune_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  if(REELTUNE_WERROR)
    target_compile_options(${target} PRIVATE -Werror -Wno-error=restrict -Wno-error=stringop-overflow)
  endif()
endfunction()
