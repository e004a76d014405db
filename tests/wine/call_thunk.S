/* Calls through which the Windows tests reach every export, so that the
 * stack pointer can be compared before and after the call: an EBP-framed
 * C++ caller would hide a callee that removes the wrong number of bytes.
 *
 *   uint32_t vn_call_stdcall(void *fn, int nargs, const uint32_t *args, int *esp_delta);
 *   uint32_t vn_call_register(void *fn, uint32_t eax, int *esp_delta);
 *   double vn_call_double1(void *fn, uint32_t arg, int *esp_delta);
 *
 * esp_delta receives ESP after the call minus ESP before the arguments were
 * pushed: 0 for a correct stdcall (or register) callee.
 */
        .text
        .globl  _vn_call_stdcall
_vn_call_stdcall:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    12(%ebp), %ecx
        movl    16(%ebp), %esi
        movl    %esp, %ebx
1:      testl   %ecx, %ecx
        jz      2f
        decl    %ecx
        pushl   (%esi,%ecx,4)
        jmp     1b
2:      call    *8(%ebp)
        movl    %esp, %ecx
        subl    %ebx, %ecx
        movl    20(%ebp), %edx
        movl    %ecx, (%edx)
        movl    %ebx, %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret

/* double fn(uint32_t): the result stays in ST0, where the export left it. */
        .globl  _vn_call_double1
_vn_call_double1:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        movl    %esp, %ebx
        pushl   12(%ebp)
        call    *8(%ebp)
        movl    %esp, %ecx
        subl    %ebx, %ecx
        movl    16(%ebp), %edx
        movl    %ecx, (%edx)
        movl    %ebx, %esp
        popl    %ebx
        popl    %ebp
        ret

        .globl  _vn_call_register
_vn_call_register:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    %esp, %ebx
        movl    12(%ebp), %eax
        call    *8(%ebp)
        movl    %esp, %ecx
        subl    %ebx, %ecx
        movl    16(%ebp), %edx
        movl    %ecx, (%edx)
        movl    %ebx, %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
