# Compiler warnings, applied per target (never globally, so that embedding projects keep their own).
function(tovcommon_set_warnings target)
    target_compile_options(${target} PRIVATE
        # The common set: unused variables and parameters, missing returns, sign comparisons, ...
        -Wall
        -Wextra
        # Non-standard extensions (variable-length arrays, zero-size arrays, stray semicolons).
        -Wpedantic
        # A local or member that hides another of the same name in an enclosing scope.
        -Wshadow
        # A class with virtual functions whose destructor is not virtual: deleting through a base leaks.
        -Wnon-virtual-dtor
        # A pointer cast that raises the alignment required of the target type.
        -Wcast-align
        # A derived function that hides a virtual of the base instead of overriding it.
        -Woverloaded-virtual
        # printf-style format strings that do not match their arguments or are not literals.
        -Wformat=2)
    if(TOVCOMMON_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
