; A partition boot sector for the boot tests: it reports what the master
; boot code handed over (SI, DL, and the boot indicator at DS:SI) on the
; debug console port, then powers the machine off.
        bits 16
        org 0x7C00

DEBUG_CONSOLE   equ 0xE9
POWER_PORT      equ 0x604
POWER_OFF       equ 0x2000

start:
        mov bp, si
        mov cl, dl
        mov bl, [si]            ; through DS as the hand-over left it
        xor ax, ax
        mov ds, ax              ; from here on, our own data
        mov dx, DEBUG_CONSOLE

        mov si, report_si
        call print
        mov ax, bp
        call hex_word
        mov si, report_dl
        call print
        mov al, cl
        call hex_byte
        mov si, report_entry
        call print
        mov al, bl
        call hex_byte
        mov al, 10
        out dx, al

        mov dx, POWER_PORT
        mov ax, POWER_OFF
        out dx, ax
halt:
        hlt
        jmp halt

print:
        lodsb
        test al, al
        jz .done
        out dx, al
        jmp print
.done:
        ret

hex_word:
        push ax
        mov al, ah
        call hex_byte
        pop ax
hex_byte:
        push ax
        shr al, 1
        shr al, 1
        shr al, 1
        shr al, 1
        call hex_digit
        pop ax
hex_digit:
        and al, 0x0F
        add al, '0'
        cmp al, '9'
        jbe .out
        add al, 'A' - '9' - 1
.out:
        out dx, al
        ret

report_si:      db "quelm test boot sector: SI=", 0
report_dl:      db " DL=", 0
report_entry:   db " indicator=", 0

        times 510 - ($ - $$) db 0
        dw 0xAA55
