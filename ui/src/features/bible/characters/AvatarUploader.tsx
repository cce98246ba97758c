// The character's portrait in a circle; a click (or "Select from Computer") chooses a picture file,
// checked for size and format before anything is sent.
import { Upload } from 'lucide-react';
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { errorText } from '../../../lib/bridge';
import { api } from '../../../lib/commandClient';
import type { Bytes } from '../../../lib/records';
import { PORTRAIT_MAX_BYTES, readPictureBytes, refusePicture, usePictureUrl } from '../../forms';

export interface AvatarUploaderProps {
    nodeId: string;
    onUploadSuccess: () => void;
    currentImage: Bytes | null;
}

export function AvatarUploader({ nodeId, onUploadSuccess, currentImage }: AvatarUploaderProps) {
    const { t } = useTranslation();
    const input = useRef<HTMLInputElement>(null);
    const [uploading, setUploading] = useState(false);
    const url = usePictureUrl(currentImage);

    const upload = async (file: File) => {
        const refusal = await refusePicture(file, PORTRAIT_MAX_BYTES);
        if (refusal === 'tooLarge') {
            toast.error(t('characters.avatar.tooLarge'));
            return;
        }
        if (refusal === 'notPicture') {
            toast.error(t('characters.avatar.notPicture'));
            return;
        }
        setUploading(true);
        try {
            await api.uploadCharacterImage(nodeId, await readPictureBytes(file));
            onUploadSuccess();
        } catch (error) {
            console.error('Failed to upload image:', error);
            toast.error(t('characters.avatar.uploadFailed'), { description: errorText(error) });
        } finally {
            setUploading(false);
        }
    };

    const choose = () => input.current?.click();
    return (
        <div className="avatar-uploader">
            <button
                type="button"
                className={`avatar-frame ${uploading ? 'is-busy' : ''}`}
                title={t('characters.avatar.tooltip')}
                aria-label={t('characters.avatar.tooltip')}
                disabled={uploading}
                onClick={choose}
            >
                {url ? (
                    <img src={url} alt={t('characters.avatar.alt')} />
                ) : (
                    <span className="avatar-placeholder">
                        <span aria-hidden>+</span>
                        <span>{t('characters.avatar.upload')}</span>
                    </span>
                )}
            </button>
            <button type="button" className="btn btn-small btn-secondary" disabled={uploading} onClick={choose}>
                <Upload size={12} aria-hidden /> {t('characters.avatar.select')}
            </button>
            <input
                ref={input}
                type="file"
                accept="image/*"
                hidden
                data-testid="avatar-file"
                onChange={(e) => {
                    const file = e.target.files?.[0];
                    e.target.value = '';
                    if (file) void upload(file);
                }}
            />
        </div>
    );
}
