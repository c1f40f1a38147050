; Master boot code: the 512-byte first sector the program writes to a disk
; that had no valid boot record. The BIOS loads it at 0000:7C00; it moves
; itself to 0000:0600 so that the active partition's own boot sector can be
; loaded at 0000:7C00 in its place, checks the table, loads that sector and
; hands over to it with SI at the active entry and DL the drive.
;
; Layout: code in bytes 0-138, the three messages in 139-218, zeros up to
; the table at 446, an empty table, 55h AAh.

        bits 16
        cpu 8086
        org 0x0600              ; every address below is one in the moved copy

LOAD_ADDRESS    equ 0x7C00
MOVED_ADDRESS   equ 0x0600
TABLE           equ MOVED_ADDRESS + 446     ; 0000:07BE
TABLE_ENTRIES   equ 4
ENTRY_SIZE      equ 16
ACTIVE          equ 0x80
READ_ATTEMPTS   equ 5
SIGNATURE       equ 0xAA55                  ; 55h AAh, little-endian
CODE_END        equ 139                     ; messages start here
MESSAGES_END    equ 219

start:
        ; Interrupts stay off while SS:SP is half set.
        cli
        xor ax, ax
        mov ss, ax
        mov sp, LOAD_ADDRESS
        mov ds, ax
        mov es, ax
        sti
        cld

        ; Until the far jump this runs at 7C00h with whatever CS the BIOS
        ; chose, so it uses no addresses of its own.
        mov si, sp              ; LOAD_ADDRESS
        mov di, MOVED_ADDRESS
        mov cx, 256
        rep movsw
        jmp 0x0000:moved

moved:
        mov si, TABLE
        mov cl, TABLE_ENTRIES   ; CH is still 0 from the copy
find_active:
        mov al, [si]
        cmp al, ACTIVE
        je found_active
        test al, al
        jnz invalid_table
        add si, ENTRY_SIZE
        loop find_active

        ; No active partition: the BIOS decides what follows (ROM BASIC, the
        ; next boot device or a message). Should it come back there is
        ; nothing left to try.
        int 0x18
hang:
        jmp hang

found_active:
        ; SI keeps the active entry from here to the hand-over; only the
        ; active entry may carry a boot indicator, so the rest must be 0.
        mov bx, si
check_rest:
        dec cx
        jz read_boot_sector
        add bx, ENTRY_SIZE
        cmp byte [bx], 0
        je check_rest
invalid_table:
        mov si, message_invalid_table
        jmp print_and_hang

read_boot_sector:
        mov di, READ_ATTEMPTS
read_attempt:
        ; Reload everything each time: a failing BIOS call may have changed
        ; any of the registers.
        mov dx, [si]            ; DL drive (the 80h indicator), DH head
        mov cx, [si + 2]        ; CL sector and cylinder bits 8-9, CH cylinder
        mov bx, LOAD_ADDRESS
        mov ax, 0x0201          ; read one sector
        int 0x13
        jnc check_signature
        dec di
        jz load_error
        xor ah, ah              ; reset the disk system before trying again
        mov dl, [si]
        int 0x13
        jmp read_attempt

load_error:
        mov si, message_load_error
        jmp print_and_hang

check_signature:
        cmp word [LOAD_ADDRESS + 510], SIGNATURE
        jne missing_os
        mov dl, [si]
        jmp 0x0000:LOAD_ADDRESS

missing_os:
        mov si, message_missing_os
print_and_hang:
        lodsb
        test al, al
        jz hang
        mov ah, 0x0E            ; teletype output
        mov bx, 0x0007          ; page 0, attribute 07h
        int 0x10
        jmp print_and_hang

code_size equ $ - $$
%if code_size > CODE_END
  %error "boot code is larger than the 139 bytes before the messages"
%endif
        times CODE_END - ($ - $$) db 0

message_invalid_table:
        db "Invalid partition table", 0
message_load_error:
        db "Error loading operating system", 0
message_missing_os:
        db "Missing operating system", 0

%if ($ - $$) > MESSAGES_END
  %error "the messages run past byte 218"
%endif
; Bytes 440-445 are the disk's own (its signature and the two bytes after
; it): the writers keep them as the disk holds them, so nothing of the code
; may reach them.
%if ($ - $$) > 440
  %error "the boot code reaches the disk signature at byte 440"
%endif
        times 446 - ($ - $$) db 0

        ; Empty table: the program fills it in before writing the sector.
        times TABLE_ENTRIES * ENTRY_SIZE db 0
        dw SIGNATURE
