; tests/dos/hold.asm: HOLD.COM, the DOS program of the tests beside DOSBox.
;
; HOLD.COM: a DOS program holding a file open, for the tests of the programs
; beside DOS programs in DOSBox (which has no SHARE: the file is open on the
; host for as long as the DOS program has it open, and nothing more).
;
;   HOLD SECONDS FILE
;
; Opens FILE read/write, deny none (3Dh, mode 42h), creates HELD.FLG in the
; current directory once it holds it, waits SECONDS by the BIOS tick count,
; closes FILE, creates DONE.FLG and ends. Ends with code 1, and no marker,
; when FILE cannot be opened. Build: nasm -f bin -o HOLD.COM hold.asm

        cpu 8086
        org 100h

start:
        mov si, 81h             ; the command tail, ended by CR
        call skip_blanks
        xor bx, bx              ; seconds
.digit:
        lodsb
        sub al, '0'
        cmp al, 9
        ja .number_done
        cbw
        xchg ax, bx             ; bx = bx * 10 + digit
        mov cx, 10
        mul cx
        add bx, ax
        jmp .digit
.number_done:
        dec si
        call skip_blanks
        mov di, si              ; the file name runs to the next blank or CR
.name:
        lodsb
        cmp al, ' '
        ja .name
        mov byte [si-1], 0

        mov ax, 182             ; 18.2 ticks a second
        mul bx
        mov cx, 10
        div cx
        mov [ticks], ax

        mov dx, di
        mov ax, 3D42h           ; open, read/write, deny none
        int 21h
        jc failed
        mov [handle], ax

        mov dx, held_name
        call mark

        mov ax, 40h             ; BIOS data: the tick count at 0040:006C
        mov es, ax
        mov cx, [es:6Ch]
.wait:
        sti
        hlt                     ; until the next interrupt, the timer's at the latest
        mov ax, [es:6Ch]
        sub ax, cx              ; wraps as the count does
        cmp ax, [ticks]
        jb .wait

        mov bx, [handle]
        mov ah, 3Eh             ; close
        int 21h

        mov dx, done_name
        call mark
        mov ax, 4C00h
        int 21h

failed:
        mov dx, cannot_open
        mov ah, 09h
        int 21h
        mov ax, 4C01h
        int 21h

; Creates the empty file named at ds:dx and closes it again.
mark:
        mov ah, 3Ch
        xor cx, cx
        int 21h
        jc .done
        mov bx, ax
        mov ah, 3Eh
        int 21h
.done:
        ret

skip_blanks:
        lodsb
        cmp al, ' '
        je skip_blanks
        cmp al, 9
        je skip_blanks
        dec si
        ret

held_name   db 'HELD.FLG', 0
done_name   db 'DONE.FLG', 0
cannot_open db 'HOLD: cannot open the file', 13, 10, '$'
ticks       dw 0
handle      dw 0
