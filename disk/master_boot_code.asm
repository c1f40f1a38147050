; Master boot code (placeholder until the real loader lands).
        bits 16
        org 0x7C00
        int 0x18
        times 510-($-$$) db 0
        dw 0xAA55
